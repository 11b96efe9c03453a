/*
 * Fills the menu bar from the command table and keeps its changing entries current.
 * AddMenuAdditions must run before CheckNameEncoding, which marks entries it appended. Recent
 * archives and name encodings have no command of their own: their identifiers count up from a
 * fixed first value in list order, so an identifier minus that value is the index.
 */
#include "Menus.h"

#include "desktop/Commands.h"

namespace qm::win32 {

namespace {

// Windows names the Return key Enter in its menus.
std::wstring ItemText(const CommandInfo& info) {
    // Turns Alt+Return into Alt+Enter. The tab below puts the shortcut in the menu's right-hand
    // column; a command without one gets its caption alone.
    std::string key = info.shortcut;
    if (const auto at = key.find("Return"); at != std::string::npos) key.replace(at, 6, "Enter");
    return Wide(key.empty() ? std::string(info.caption) : std::string(info.caption) + "\t" + key);
}

void Append(HMENU menu, const MenuEntry& e) {
    switch (e.kind) {
        case MenuEntry::Kind::Separator:
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            break;
        case MenuEntry::Kind::Item:
            AppendMenuW(menu, MF_STRING, InfoOf(e.command).windowsId, ItemText(InfoOf(e.command)).c_str());
            break;
        case MenuEntry::Kind::RecentArchives:
            break;  // filled in by ShowRecentArchives, before "Clear Recent Archives"
        case MenuEntry::Kind::NameEncodings: {
            // Counts in the order of NameEncodingChoices, as CheckNameEncoding does; out of step,
            // the wrong entry would get the mark.
            UINT id = kEncodingFirstId;
            for (const EncodingChoice& choice : NameEncodingChoices())
                AppendMenuW(menu, MF_STRING, id++, Wide(choice.caption).c_str());
            break;
        }
    }
}

int PositionOf(HMENU menu, UINT id) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i)
        if (GetMenuItemID(menu, i) == id) return i;
    return -1;
}

}  // namespace

void AddMenuAdditions(HMENU bar) {
    int position = 0;
    for (const MenuInfo& m : MenuBar()) {
        HMENU menu = nullptr;
        // A menu with no standard entries is not in the script. Inserting it moves the later ones
        // right, so position stays equal to the table's index.
        if (m.standard == 0) {
            menu = CreatePopupMenu();
            InsertMenuW(bar, static_cast<UINT>(position), MF_BYPOSITION | MF_POPUP, reinterpret_cast<UINT_PTR>(menu),
                        Wide(m.title).c_str());
        } else {
            menu = GetSubMenu(bar, position);
        }
        // The script holds the first entries of a menu (a test checks them against the table); the rest
        // are made here.
        const std::size_t scripted =
            std::max<std::size_t>(m.standard, static_cast<std::size_t>(GetMenuItemCount(menu)));
        // With 4 entries from the script and 6 in the table, entries 4 and 5 are appended.
        for (std::size_t i = scripted; i < m.entries.size(); ++i) Append(menu, m.entries[i]);
        ++position;
    }
}

HACCEL AcceleratorsWithAdditions(HACCEL standard) {
    // Without a buffer the call returns the number of entries.
    std::vector<ACCEL> keys(static_cast<std::size_t>(CopyAcceleratorTableW(standard, nullptr, 0)));
    CopyAcceleratorTableW(standard, keys.data(), static_cast<int>(keys.size()));
    keys.push_back(ACCEL{FVIRTKEY | FALT, VK_RETURN, InfoOf(Command::Properties).windowsId});
    keys.push_back(ACCEL{FVIRTKEY, VK_F4, InfoOf(Command::PreviewPane).windowsId});
    return CreateAcceleratorTableW(keys.data(), static_cast<int>(keys.size()));
}

void ShowRecentArchives(HMENU bar, const std::vector<std::string>& paths) {
    HMENU file = GetSubMenu(bar, 0);
    const UINT clearId = InfoOf(Command::ClearRecent).windowsId;
    // Everything after Properties... is made again.
    const int properties = PositionOf(file, InfoOf(Command::Properties).windowsId);
    // Without Properties there is no place to delete from, so the menu stays as it is.
    if (properties < 0) return;
    while (GetMenuItemCount(file) > properties + 1) DeleteMenu(file, static_cast<UINT>(properties + 1), MF_BYPOSITION);
    if (paths.empty()) return;
    AppendMenuW(file, MF_SEPARATOR, 0, nullptr);
    UINT id = kRecentFirstId;
    int number = 1;
    for (const std::string& path : paths) {
        std::wstring shown = Wide(path);
        // A doubled ampersand shows as one: R&D.zip becomes R&&D.zip. Stepping by 2 passes the new
        // pair, or the loop would never end.
        for (std::size_t at = 0; (at = shown.find(L'&', at)) != std::wstring::npos; at += 2) shown.insert(at, L"&");
        const std::wstring caption = L"&" + std::to_wstring(number++) + L" " + shown;
        // A folder at the path counts as gone too. A greyed entry still uses up its identifier, so
        // the others keep their index.
        const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
        const bool present = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
        AppendMenuW(file, MF_STRING | (present ? 0 : MF_GRAYED), id++, caption.c_str());
    }
    AppendMenuW(file, MF_STRING, clearId, ItemText(InfoOf(Command::ClearRecent)).c_str());
}

void CheckNameEncoding(HMENU bar, std::string_view name) {
    const auto choices = NameEncodingChoices();
    UINT id = kEncodingFirstId;
    // Stays 0 when no choice has this name; the marks are then left alone.
    UINT chosen = 0;
    for (const EncodingChoice& choice : choices) {
        if (name == choice.name) chosen = id;
        ++id;
    }
    if (chosen) CheckMenuRadioItem(bar, kEncodingFirstId, id - 1, chosen, MF_BYCOMMAND);
}

void CheckCommand(HMENU bar, UINT id, bool checked) {
    CheckMenuItem(bar, id, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED));
}

}  // namespace qm::win32
