// info, ls and find: what the archive holds.
#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/File.h"
#include "cli/CliTexts.h"
#include "cli/Commands.h"
#include "cli/Output.h"
#include "operations/Info.h"
#include "operations/Search.h"

namespace qm::cli {

int RunInfo(Session& s) {
    Output out;
    if (s.inv.json) {
        const ArchiveInfo info = GetArchiveInfo(s.app, s.inv.archive, s.encoding);
        nlohmann::ordered_json j;
        j["archive"] = info.archive;
        j["version"] = info.version;
        j["rootDirPos"] = info.rootDirPos;
        j["rootDirSize"] = info.rootDirSize;
        j["items"] = info.items;
        j["directories"] = info.directories;
        j["files"] = info.files;
        j["volumes"] = nlohmann::ordered_json::array();
        for (const VolumeInfo& v : info.volumes) {
            nlohmann::ordered_json volume;
            volume["volume"] = v.volume;
            volume["path"] = v.path;
            volume["state"] = v.state == VolumeInfo::Present   ? "present"
                              : v.state == VolumeInfo::Missing ? "missing"
                                                               : "unusable";
            if (v.state == VolumeInfo::Present) volume["size"] = v.size;
            if (v.state == VolumeInfo::Unusable) volume["problem"] = v.problem;
            volume["files"] = v.files;
            j["volumes"].push_back(std::move(volume));
        }
        j["transform"] = info.transform;
        j["encoding"] = info.encoding;
        out.Line(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
        return out.Flush() ? kExitOk : kExitFailed;
    }
    // Every line is plain text: paths and names in it show their control characters escaped.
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
        // The name as listed, with its type text; the stored bytes, or their UTF-8 form for text typed
        // on a UTF-8 terminal.
        const bool match = NameMatches(s.encoding, s.names.RawComponent(i), text);
        // A directory's path is wanted by the items below it, whether or not it matches.
        if (!match && !item.IsDirectory()) continue;
        const std::string& path = paths.PathOf(i, item);
        if (match) {
            if (s.inv.json)
                out.ItemLine(item, s.encoding, i, path, ListStyle::Json, false);
            else
                out.EscapedLine(path);
            any = true;
        }
    }
    if (!out.Flush()) return kExitFailed;
    return any ? kExitOk : kExitFailed;
}

}  // namespace qm::cli
