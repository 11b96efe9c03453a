// What an open archive is: header, counts, the volumes its items refer to, the transform.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "operations/App.h"

namespace qm {

/// The lines of `quillmarsh-cli info` for the open archive at `archivePath` (as given), UTF-8:
/// "Archive: ...", "Header: ...", "Items: N", "Directories: N", "Files: N", one "Volume n: ..." line per
/// volume referred to (present with its size, or missing), "Transform: ...", "Encoding: ...".
std::vector<std::string> ArchiveInfoLines(const AppState& app, std::string_view archivePath,
                                          const NameEncoding& encoding);

}  // namespace qm
