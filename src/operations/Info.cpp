#include "operations/Info.h"

#include <map>

#include "archive/File.h"

namespace qm {

std::vector<std::string> ArchiveInfoLines(const AppState& app, std::string_view archivePath,
                                          const NameEncoding& encoding) {
    const ItemTable& table = app.table;
    const ArchiveReader& reader = app.reader;
    const NameEncoding pathText;  // paths are the user's, not the archive's
    std::int64_t dirs = 0;
    std::map<std::int32_t, std::int64_t> volumes;  // volume -> files that refer to it
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const ItemView item = table.At(i);
        if (item.IsDirectory())
            ++dirs;
        else
            ++volumes[item.fileRecord().volume];
    }
    const ArchiveHeader& h = reader.Header();
    std::vector<std::string> lines;
    lines.push_back("Archive: " + pathText.ToUtf8(archivePath));
    lines.push_back("Header: valid, version " + std::to_string(h.version) + ", root directory at " +
                    std::to_string(h.rootDirPos) + ", " + std::to_string(h.rootDirSize) + " bytes");
    lines.push_back("Items: " + std::to_string(table.Count()));
    lines.push_back("Directories: " + std::to_string(dirs));
    lines.push_back("Files: " + std::to_string(static_cast<std::int64_t>(table.Count()) - dirs));
    for (const auto& [volume, files] : volumes) {
        const std::string path = reader.VolumePath(volume);
        File f;
        std::string state;
        if (f.Open(path, File::Mode::Read))
            state = "present, " + std::to_string(f.Size()) + " bytes";
        else if (!IdentityOf(path))
            state = "missing";
        else
            state = "unusable: " + f.LastError();  // a FIFO, a folder, no permission
        lines.push_back("Volume " + std::to_string(volume) + ": " + pathText.ToUtf8(path) + " (" + state + "; " +
                        std::to_string(files) + (files == 1 ? " file)" : " files)"));
    }
    lines.push_back("Transform: " + pathText.ToUtf8(reader.Transform().Describe()));
    lines.push_back("Encoding: " + (encoding.Name().empty() ? std::string("default") : encoding.Name()));
    return lines;
}

}  // namespace qm
