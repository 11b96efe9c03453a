// The path separator of archive paths and folder texts on this platform.
#pragma once

namespace qm {
inline constexpr char kPlatformSeparator = '/';
}
