// What an open archive is: header, counts, the volumes its items refer to, the transform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "operations/App.h"

namespace qm {

/// A volume that the items refer to, as it stands.
struct VolumeInfo {
    std::int32_t volume = 0;
    std::string path;  // UTF-8
    enum { Present, Missing, Unusable } state = Missing;
    std::int64_t size = 0;   // when present
    std::string problem;     // when unusable: the system's words
    std::int64_t files = 0;  // the items that refer to it
};

/// What `quillmarsh-cli info` tells, UTF-8.
struct ArchiveInfo {
    std::string archive;  // the path as given
    std::int32_t version = 0;
    std::int32_t rootDirPos = 0;
    std::int32_t rootDirSize = 0;
    std::int64_t items = 0;
    std::int64_t directories = 0;
    std::int64_t files = 0;
    std::vector<VolumeInfo> volumes;  // in volume order
    std::string transform;
    std::string encoding;  // "default" for the default rule
};

ArchiveInfo GetArchiveInfo(const AppState& app, std::string_view archivePath, const NameEncoding& encoding);

/// The lines of `quillmarsh-cli info` for the open archive at `archivePath` (as given), UTF-8:
/// "Archive: ...", "Header: ...", "Items: N", "Directories: N", "Files: N", one "Volume n: ..." line per
/// volume referred to (present with its size, or missing), "Transform: ...", "Encoding: ...".
std::vector<std::string> ArchiveInfoLines(const AppState& app, std::string_view archivePath,
                                          const NameEncoding& encoding);

}  // namespace qm
