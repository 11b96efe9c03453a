// info, ls and find: what the archive holds.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "archive/File.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "operations/Search.h"

namespace qm::cli {

int RunInfo(Session& s) {
    const ItemTable& table = s.app.table;
    const ArchiveReader& reader = s.app.reader;
    const NameEncoding pathText;  // paths come from the command line, not from the archive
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
    // Every line is plain text: paths and names in it show their control characters escaped.
    Output out;
    out.EscapedLine("Archive: " + pathText.ToUtf8(s.inv.archive));
    out.EscapedLine("Header: valid, version " + std::to_string(h.version) + ", root directory at " +
                    std::to_string(h.rootDirPos) + ", " + std::to_string(h.rootDirSize) + " bytes");
    out.EscapedLine("Items: " + std::to_string(table.Count()));
    out.EscapedLine("Directories: " + std::to_string(dirs));
    out.EscapedLine("Files: " + std::to_string(static_cast<std::int64_t>(table.Count()) - dirs));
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
        out.EscapedLine("Volume " + std::to_string(volume) + ": " + pathText.ToUtf8(path) + " (" + state + "; " +
                        std::to_string(files) + (files == 1 ? " file)" : " files)"));
    }
    out.EscapedLine("Transform: " + pathText.ToUtf8(reader.Transform().Describe()));
    out.EscapedLine("Encoding: " + (s.encoding.Name().empty() ? std::string("default") : s.encoding.Name()));
    return out.Flush() ? kExitOk : kExitFailed;
}

int RunLs(Session& s) {
    const ItemTable& table = s.app.table;
    const std::optional<std::int32_t> dir = s.Resolve(s.inv.dir);
    if (!dir) return kExitFailed;
    const ListStyle style = s.inv.json ? ListStyle::Json : s.inv.longFormat ? ListStyle::Long : ListStyle::Plain;
    Output out;
    if (*dir != 0 && table.At(*dir).IsFile()) {
        out.ItemLine(table, s.encoding, *dir, s.names.Path(*dir), style);
        return out.Flush() ? kExitOk : kExitFailed;
    }
    // Depth first over the children lists, which is table order: a stack of the next sibling on each level
    // of the current path, bounded by the walk's depth; the paths are built in one string.
    PathBuilder paths(table, s.names);
    std::vector<std::int32_t> next{table.FirstChild(*dir)};
    while (!next.empty() && !out.Failed()) {
        const std::int32_t i = next.back();
        if (i == 0) {
            next.pop_back();
            continue;
        }
        next.back() = table.NextSibling(i);
        out.ItemLine(table, s.encoding, i, paths.PathOf(i), style);
        if (table.At(i).IsDirectory()) next.push_back(table.FirstChild(i));
    }
    return out.Flush() ? kExitOk : kExitFailed;
}

int RunFind(Session& s) {
    const ItemTable& table = s.app.table;
    const std::string& text = s.inv.text;
    Output out;
    // Index order is the walk's depth-first order, so one path string serves every item.
    PathBuilder paths(table, s.names);
    bool any = false;
    for (std::int32_t i = 1; i <= table.Count() && !out.Failed(); ++i) {
        const ItemView item = table.At(i);
        // The stored bytes, or their UTF-8 form for text typed on a UTF-8 terminal.
        const bool match = NameMatches(s.encoding, item.name, text);
        // A directory's path is wanted by the items below it, whether or not it matches.
        if (!match && !item.IsDirectory()) continue;
        const std::string& path = paths.PathOf(i);
        if (match) {
            out.EscapedLine(path);
            any = true;
        }
    }
    if (!out.Flush()) return kExitFailed;
    return any ? kExitOk : kExitFailed;
}

}  // namespace qm::cli
