/*
 * Takes stock of the open archive and turns the result into lines of text. One pass over the item
 * table counts directories and groups the other items by volume; the header fields come from the
 * reader, and each volume referred to is then tried on disk. ArchiveInfoLines calls GetArchiveInfo
 * first and only formats what it returns, so each call looks at the volumes afresh.
 */
#include "operations/Info.h"

#include <map>

#include "base/File.h"

namespace qm {

ArchiveInfo GetArchiveInfo(const AppState& app, std::string_view archivePath, const NameEncoding& encoding) {
    const ItemTable& table = app.table;
    const ArchiveReader& reader = app.reader;
    const NameEncoding pathText;  // paths are the user's, not the archive's
    ArchiveInfo info;
    std::map<std::int32_t, std::int64_t> volumes;  // volume -> files that refer to it
    // Items are numbered from 1 to Count() inclusive; the root, index 0, is not among the
    // directories counted.
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const ItemView item = table.At(i);
        if (item.IsDirectory())
            ++info.directories;
        else
            ++volumes[item.fileRecord().volume];
    }
    const ArchiveHeader& h = reader.Header();
    info.archive = pathText.ToUtf8(archivePath);
    info.version = h.version;
    info.rootDirPos = h.rootDirPos;
    info.rootDirSize = h.rootDirSize;
    info.items = table.Count();
    info.files = info.items - info.directories;
    for (const auto& [volume, files] : volumes) {
        const std::string path = reader.VolumePath(volume);
        VolumeInfo v;
        v.volume = volume;
        v.path = pathText.ToUtf8(path);
        v.files = files;
        File f;
        // Open gets the path unconverted; v.path is only for display. IdentityOf is asked only
        // after a failed open, to tell a path where nothing is found from one that exists but
        // cannot be opened.
        if (f.Open(path, File::Mode::Read)) {
            v.state = VolumeInfo::Present;
            v.size = f.Size();
        } else if (!IdentityOf(path)) {
            v.state = VolumeInfo::Missing;
        } else {
            v.state = VolumeInfo::Unusable;  // a FIFO, a folder, no permission
            v.problem = f.LastError();
        }
        info.volumes.push_back(std::move(v));
    }
    info.transform = pathText.ToUtf8(reader.Transform().Describe());
    // The encoding gives only its name here; the paths above went through pathText.
    info.encoding = encoding.Name().empty() ? std::string("default") : encoding.Name();
    return info;
}

std::vector<std::string> ArchiveInfoLines(const AppState& app, std::string_view archivePath,
                                          const NameEncoding& encoding) {
    const ArchiveInfo info = GetArchiveInfo(app, archivePath, encoding);
    std::vector<std::string> lines;
    lines.push_back("Archive: " + info.archive);
    lines.push_back("Header: valid, version " + std::to_string(info.version) + ", root directory at " +
                    std::to_string(info.rootDirPos) + ", " + std::to_string(info.rootDirSize) + " bytes");
    lines.push_back("Items: " + std::to_string(info.items));
    lines.push_back("Directories: " + std::to_string(info.directories));
    lines.push_back("Files: " + std::to_string(info.files));
    for (const VolumeInfo& v : info.volumes) {
        std::string state = v.state == VolumeInfo::Present   ? "present, " + std::to_string(v.size) + " bytes"
                            : v.state == VolumeInfo::Missing ? std::string("missing")
                                                             : "unusable: " + v.problem;
        // The file count closes the bracket opened before the state: "(present, 4096 bytes; 1
        // file)" or "(missing; 2 files)".
        lines.push_back("Volume " + std::to_string(v.volume) + ": " + v.path + " (" + state + "; " +
                        std::to_string(v.files) + (v.files == 1 ? " file)" : " files)"));
    }
    lines.push_back("Transform: " + info.transform);
    lines.push_back("Encoding: " + info.encoding);
    return lines;
}

}  // namespace qm
