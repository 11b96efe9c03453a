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
    // Every line is plain text: paths and names in it show their control characters escaped.
    Output out;
    for (const std::string& line : ArchiveInfoLines(s.app, s.inv.archive, s.encoding)) out.EscapedLine(line);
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
        const ItemView item = table.At(i);
        const std::string& path = paths.PathOf(i, item);
        out.ItemLine(item, s.encoding, i, path, style, !paths.MayHoldControls());
        if (item.IsDirectory()) next.push_back(table.FirstChild(i));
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
        const std::string& path = paths.PathOf(i, item);
        if (match) {
            out.EscapedLine(path);
            any = true;
        }
    }
    if (!out.Flush()) return kExitFailed;
    return any ? kExitOk : kExitFailed;
}

}  // namespace qm::cli
