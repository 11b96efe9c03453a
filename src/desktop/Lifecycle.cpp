/*
 * Opens and closes the archive held in AppState. The dialog and a dropped file both lead to
 * OpenArchive, which closes the old archive before trying the new one, so a failed open leaves
 * none open. It then walks the directory into the item table, and only from that filled table can
 * the name encoding be detected.
 */
#include "desktop/Lifecycle.h"

#include <algorithm>
#include <vector>

#include "base/Texts.h"

namespace qm {

// Items are numbered from 1. The limit counts the names collected, not the items looked at, so a
// table of purely ASCII names is scanned to its end.
NameEncoding AutomaticNameEncoding(const ItemTable& table) {
    constexpr std::size_t kNamesRead = 10000;
    std::vector<std::string_view> names;
    for (std::int32_t i = 1; i <= table.Count() && names.size() < kNamesRead; ++i) {
        const std::string_view name = table.NameAt(i);
        if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            names.push_back(name);
    }
    return NameEncoding::Automatic(DetectNameEncoding(names, kNamesRead));
}

void OpenArchive(AppState& app, Services& s, std::string_view path, std::string_view transformError) {
    CloseArchive(app.table, app.reader, s.tree, s.list);
    app.walk = {};
    // Under Automatic this drops the encoding detected for the previous archive, so that it does
    // not carry over to this one; an encoding with a name is kept.
    if (app.encoding.Name().empty()) app.encoding = NameEncoding();
    if (!transformError.empty()) {
        s.messages.ShowMessage(transformError, text::kError, MB_ICONERROR);
        return;
    }
    if (!app.reader.Open(path)) {
        s.messages.ShowDetailedMessage(text::kFailedToOpenFile, text::kError, MB_ICONERROR, app.reader.OpenError());
        return;
    }
    s.status.SetStatusText(text::kParsingFileTable);
    const WalkReport report = LoadDirectory(app.table, app.reader, WalkServicesOf(s));
    // A part of the tree would pass for the whole archive: a stopped parse leaves nothing open.
    if (report.cancelled) CloseArchive(app.table, app.reader, s.tree, s.list);
    app.walk = report.cancelled ? WalkReport{} : report;
    if (app.encoding.Name().empty()) app.encoding = AutomaticNameEncoding(app.table);
    s.status.SetStatusText("");
}

bool OpenArchiveFromDialog(AppState& app, Services& s, std::string_view transformError) {
    const auto path = s.dialogs.OpenFile(text::kOpen, text::kArchiveFilter);
    if (!path) return false;
    OpenArchive(app, s, *path, transformError);
    return true;
}

void OnFileDropped(AppState& app, Services& s, std::string_view path, std::string_view transformError) {
    OpenArchive(app, s, path, transformError);
}

void OnMainWindowDestroying(AppState& app, Services& s) { CloseArchive(app.table, app.reader, s.tree, s.list); }

void ShowAbout(Services& s, std::string_view homePage) {
    if (s.messages.ShowMessage(text::kAboutText, text::kAbout, MB_YESNO | MB_ICONINFORMATION) == IDYES)
        s.shell.ShellOpen(homePage);
}

}  // namespace qm
