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
    Output out;
    out.Line("Archive: " + pathText.ToUtf8(s.inv.archive));
    out.Line("Header: valid, version " + std::to_string(h.version) + ", root directory at " +
             std::to_string(h.rootDirPos) + ", " + std::to_string(h.rootDirSize) + " bytes");
    out.Line("Items: " + std::to_string(table.Count()));
    out.Line("Directories: " + std::to_string(dirs));
    out.Line("Files: " + std::to_string(static_cast<std::int64_t>(table.Count()) - dirs));
    for (const auto& [volume, files] : volumes) {
        const std::string path = reader.VolumePath(volume);
        File f;
        std::string state = "missing";
        if (f.Open(path, File::Mode::Read)) state = "present, " + std::to_string(f.Size()) + " bytes";
        out.Line("Volume " + std::to_string(volume) + ": " + pathText.ToUtf8(path) + " (" + state + "; " +
                 std::to_string(files) + (files == 1 ? " file)" : " files)"));
    }
    out.Line("Transform: " + pathText.ToUtf8(reader.Transform().Describe()));
    out.Line("Encoding: " + (s.encoding.Name().empty() ? std::string("default") : s.encoding.Name()));
    return kExitOk;
}

int RunLs(Session& s) {
    const ItemTable& table = s.app.table;
    const std::optional<std::int32_t> dir = s.Resolve(s.inv.dir);
    if (!dir) return kExitFailed;
    const ListStyle style = s.inv.json ? ListStyle::Json : s.inv.longFormat ? ListStyle::Long : ListStyle::Plain;
    Output out;
    if (*dir != 0 && table.At(*dir).IsFile()) {
        out.Line(ItemLine(table, s.encoding, *dir, s.names.Path(*dir), style));
        return kExitOk;
    }
    // Depth first over the children lists, which is table order; the stack is bounded by the walk's depth.
    struct Frame {
        std::int32_t next;
        std::string prefix;
    };
    std::vector<Frame> stack;
    stack.push_back({table.FirstChild(*dir), s.names.Path(*dir)});
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == 0) {
            stack.pop_back();
            continue;
        }
        const std::int32_t i = f.next;
        f.next = table.NextSibling(i);
        std::string path = f.prefix.empty() ? s.names.Component(i) : f.prefix + '/' + s.names.Component(i);
        out.LineWith([&](std::string& line) { AppendItemLine(line, table, s.encoding, i, path, style); });
        if (table.IsDirectory(i)) stack.push_back({table.FirstChild(i), std::move(path)});
    }
    return kExitOk;
}

int RunFind(Session& s) {
    const ItemTable& table = s.app.table;
    const std::string& text = s.inv.text;
    Output out;
    bool any = false;
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const std::string_view name = table.At(i).name;
        // The stored bytes, or their UTF-8 form for text typed on a UTF-8 terminal.
        if (NameMatches(s.encoding, name, text)) {
            out.Line(s.names.Path(i));
            any = true;
        }
    }
    return any ? kExitOk : kExitFailed;
}

}  // namespace qm::cli
