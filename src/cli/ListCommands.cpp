// info, ls and find: what the archive holds.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "archive/File.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "operations/Info.h"
#include "operations/Search.h"

namespace qm::cli {

int RunInfo(Session& s) {
    Output out;
    for (const std::string& line : ArchiveInfoLines(s.app, s.inv.archive, s.encoding)) out.Line(line);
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
        out.Line(ItemLine(table, s.encoding, i, path, style));
        if (table.At(i).IsDirectory()) stack.push_back({table.FirstChild(i), std::move(path)});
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
