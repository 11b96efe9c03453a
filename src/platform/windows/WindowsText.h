// UTF-8 and UTF-16 for the Windows platform files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qm::win {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);
/// The wide path for the system. The core passes UTF-8 text as narrow strings, which the runtime widens
/// byte by byte into a path; such a path is read back as the UTF-8 it was. A path made from wide text
/// (any unit above 0xFF, or bytes that are not UTF-8) is taken as it is.
std::wstring NativePath(const std::filesystem::path& path);
/// NativePath's path for the file functions: in the "\\?\" form (\\?\UNC\ for a share) when it is absolute,
/// or made so against the current folder, and too long for the classic limits (248 characters for a
/// folder, 260 for a file), whether or not the system lifts them. Short paths are left as they are.
std::wstring SystemPath(const std::filesystem::path& path);
/// Whether the system cannot take `path` (or a name) for its length: a component past 255 UTF-16 units (the
/// limit of NTFS and of the Unix file systems under Wine) or the whole past 32,767. The system then answers
/// "not found" or "invalid name", which hides why.
bool TooLong(std::wstring_view path);
/// The system's words for a Win32 error code, without the closing period and line end.
std::string SystemMessage(unsigned long code);

}  // namespace qm::win
