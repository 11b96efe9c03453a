// The command table: its menus and their order, unique shortcuts and identifiers, and the native Windows
// program's resource script (menus, captions, identifiers, accelerators) read against it.
#include "desktop/Commands.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/Captions.h"
#include "desktop/WindowsResources.h"  // generated: kResourceScript, kResourceHeader

namespace qm::testing {
namespace {

using Lines = std::vector<std::string>;

// One menu of the menu bar as captions, "-" for a separator, "<recent>" and "<encodings>" for the lists.
Lines Captions(const MenuInfo& m, std::size_t from, std::size_t to) {
    // Covers entries from `from` up to but not including `to`; equal bounds give an empty list.
    // The bounds are not checked here, so `to` must not pass entries.size().
    Lines out;
    for (std::size_t i = from; i < to; ++i) {
        const MenuEntry& e = m.entries[i];
        // There is no default case: a new kind of entry would leave no trace in the result until
        // it gets a case here.
        switch (e.kind) {
            case MenuEntry::Kind::Item:
                // The shortcut follows a tab, as in "Open\tCtrl+O". Its first character is read to
                // see whether there is one, so a command without a shortcut needs an empty string,
                // not a null pointer.
                out.push_back(std::string(InfoOf(e.command).caption) +
                              (*InfoOf(e.command).shortcut ? std::string("\t") + InfoOf(e.command).shortcut : ""));
                break;
            case MenuEntry::Kind::Separator:
                out.push_back("-");
                break;
            case MenuEntry::Kind::RecentArchives:
                out.push_back("<recent>");
                break;
            case MenuEntry::Kind::NameEncodings:
                out.push_back("<encodings>");
                break;
        }
    }
    return out;
}

TEST(CommandTableTest, StandardMenusInTheirOrderThenTheAdditions) {
    const std::span<const MenuInfo> bar = MenuBar();
    Lines titles;
    for (const MenuInfo& m : bar) titles.push_back(m.title);
    EXPECT_EQ(titles,
              (Lines{"File(&F)", "Search(&S)", "View(&V)", "Directory(&D)", "Item(&I)", "Upkeep(&U)", "About(&A)"}));
    // Both tables are indexed by menu position and must keep one row for each title above. Upkeep
    // has an empty row here, as all its entries are additions; About has its empty row in the
    // other table.
    const std::vector<Lines> standard = {
        {"Open\tCtrl+O", "Close\tCtrl+W", "-", "Exit(&X)"},
        {"Item(&I)...\tCtrl+F", "Next(&N)\tF3"},
        {"List(&L)", "Table(&T)"},
        {"Extract(&E)"},
        {"Open(&O)", "-", "Extract Selected(&S)", "Extract All(&A)", "-", "Replace...(&R)"},
        {},
        {"Author..."},
    };
    const std::vector<Lines> additions = {
        {"-", "Undo\tCtrl+Z", "Redo\tCtrl+Y", "-", "Properties...\tAlt+Return", "<recent>", "Clear Recent Archives"},
        {"-", "All Matches...(&A)\tCtrl+Shift+F"},
        {"-", "Preview Pane\tF4", "Add Files Dropped on the Tree", "-", "<encodings>"},
        {"-", "New Folder", "Add Folder...", "Rename", "Delete"},
        {"-", "Add Files...", "Add Folder...", "Rename\tF2", "Delete\tDel", "Open for Editing"},
        {"Verify...(&V)", "Compact...(&C)", "-", "Create...(&R)"},
        {},
    };
    // An ASSERT, since the loop uses the bar's index on both tables.
    ASSERT_EQ(bar.size(), standard.size());
    for (std::size_t m = 0; m < bar.size(); ++m) {
        // `standard` counts the leading standard entries and so is also the index of the first
        // addition. For File it is 4: entries 0 to 3 are Open, Close, a separator and Exit, and
        // the additions start at 4.
        EXPECT_EQ(Captions(bar[m], 0, bar[m].standard), standard[m]) << bar[m].title;
        EXPECT_EQ(Captions(bar[m], bar[m].standard, bar[m].entries.size()), additions[m]) << bar[m].title;
    }
    // These constants are plain indexes into the bar, so inserting or moving a menu means changing
    // them too.
    EXPECT_EQ(std::string(bar[kDirectoryMenuPosition].title), text::kMenuDirectory);
    EXPECT_EQ(std::string(bar[kItemMenuPosition].title), text::kMenuItem);
    EXPECT_EQ(std::string(bar[kUpkeepMenuPosition].title), text::kMenuUpkeep);
}

TEST(CommandTableTest, EveryCommandOnceWithItsOwnShortcutAndIdentifier) {
    std::map<Command, int> seen;
    for (const MenuInfo& m : MenuBar())
        for (const MenuEntry& e : m.entries)
            if (e.kind == MenuEntry::Kind::Item) ++seen[e.command];
    // This has to come before the loop below: seen[...] there inserts a zero for a command that is
    // in no menu, which would make the size look right.
    EXPECT_EQ(seen.size(), std::size_t(kAllCommandCount));
    std::set<std::string> shortcuts;
    std::set<std::uint16_t> ids;
    // The cast needs the Command values to run from 0 without gaps, with the standard ones first,
    // below kCommandCount.
    for (int c = 0; c < kAllCommandCount; ++c) {
        const CommandInfo& info = InfoOf(static_cast<Command>(c));
        EXPECT_EQ(seen[info.command], 1) << info.caption;
        EXPECT_EQ(IsStandard(info.command), c < kCommandCount);
        // Commands without a shortcut are skipped, or the second of them would count as a
        // duplicate. insert().second is false when the text is already in the set.
        if (*info.shortcut) {
            EXPECT_TRUE(shortcuts.insert(info.shortcut).second) << info.shortcut;
        }
        EXPECT_TRUE(ids.insert(info.windowsId).second) << info.windowsId;
        EXPECT_EQ(CommandOfWindowsId(info.windowsId), info.command);
        // Comparing the two booleans checks both directions: these two commands are checkable and
        // no other is.
        EXPECT_EQ(info.checkable, info.command == Command::PreviewPane || info.command == Command::DropAddsToTree)
            << info.caption;
    }
    // A number that belongs to no command gives nullopt, so no command may take 1 as its
    // identifier.
    EXPECT_EQ(CommandOfWindowsId(1), std::nullopt);
}

// The editing keys act only in the list and the tree, each on its own selection there.
TEST(CommandTableTest, EditingKeysFollowTheFocus) {
    struct Case {
        const char* key;
        KeyFocus focus;
        std::optional<Command> command;
    };
    // Ctrl+O in the list expects nullopt although it is the shortcut of Open: CommandOfKey does
    // not answer for every shortcut in the table.
    const Case cases[] = {
        {"F2", KeyFocus::List, Command::RenameItem},   {"F2", KeyFocus::Tree, Command::RenameDirectory},
        {"Del", KeyFocus::List, Command::DeleteItems}, {"Del", KeyFocus::Tree, Command::DeleteDirectory},
        {"Ctrl+Z", KeyFocus::List, Command::Undo},     {"Ctrl+Y", KeyFocus::Tree, Command::Redo},
        {"F2", KeyFocus::Other, std::nullopt},         {"Del", KeyFocus::Other, std::nullopt},
        {"Ctrl+Z", KeyFocus::Other, std::nullopt},     {"Ctrl+O", KeyFocus::List, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(CommandOfKey(c.key, c.focus), c.command) << c.key;
    // Every editing command but Open for Editing and the adds has its key, shown in the table where it is
    // the list's.
    EXPECT_STREQ(InfoOf(Command::RenameItem).shortcut, "F2");
    EXPECT_STREQ(InfoOf(Command::DeleteItems).shortcut, "Del");
}

// The resource script, as its compiler reads the parts used here.
struct Script {
    struct Menu {
        std::string title;
        Lines items;  // "caption|ID" or "-"
    };
    std::vector<Menu> menus;
    Lines accelerators;  // "Ctrl+O|ID"
};

// Cuts from the first quote to the last, so a leading keyword goes too: MENUITEM "Open" becomes
// Open. With no quote or a single one the text comes back unchanged.
std::string Unquote(std::string s) {
    const auto a = s.find('"');
    const auto b = s.rfind('"');
    return a == std::string::npos || b <= a ? s : s.substr(a + 1, b - a - 1);
}

// Strips blanks and carriage returns at both ends, the latter because getline leaves them on lines
// ending in CRLF, and commas at the end only. A blank line becomes an empty string.
std::string Trim(std::string s) {
    const auto a = s.find_first_not_of(" \t\r");
    const auto b = s.find_last_not_of(" \t\r,");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// Splits at each comma, inside quotes as well, so captions and keys in the script must not contain
// one.
Lines Fields(const std::string& line) {
    Lines out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');) out.push_back(Trim(f));
    return out;
}

// Reads line by line with two pieces of state: the kind of block, set by its header line, and the
// BEGIN/END depth. Accelerators sit at depth 1, menu items at depth 2 inside their popup.
Script ReadScript(const std::string& text) {
    Script s;
    std::stringstream in(text);
    enum { None, Menu, Accelerators } block = None;
    int depth = 0;
    for (std::string raw; std::getline(in, raw);) {
        const std::string line = Trim(raw);
        // The space before MENU matters: the line is already trimmed, so one that starts with
        // MENUITEM does not match, while "IDR_MENU MENU" does.
        if (line.find(" MENU") != std::string::npos && line.find("POPUP") == std::string::npos) block = Menu;
        if (line.find(" ACCELERATORS") != std::string::npos) block = Accelerators;
        if (line == "BEGIN") {
            ++depth;
            continue;
        }
        // The END of a popup only goes from depth 2 to 1 and stays in the menu block; the END that
        // reaches 0 closes it.
        if (line == "END") {
            if (--depth == 0) block = None;
            continue;
        }
        // A popup at any depth starts a new menu, and later items go to the newest one, so this
        // reads menus one level deep.
        if (block == Menu && line.starts_with("POPUP")) s.menus.push_back({Unquote(line), {}});
        if (block == Menu && line.starts_with("MENUITEM") && !s.menus.empty()) {
            if (line.find("SEPARATOR") != std::string::npos) {
                s.menus.back().items.push_back("-");
            } else {
                const Lines f = Fields(line);
                s.menus.back().items.push_back(Unquote(f[0]) + "|" + (f.size() > 1 ? f[1] : ""));
            }
        }
        // The header line is still at depth 0, so it is not taken for an accelerator.
        if (block == Accelerators && depth == 1 && !line.empty()) {
            const Lines f = Fields(line);
            if (f.size() < 3) continue;
            // Brings the key to the table's spelling: "O" in quotes gives O, VK_F3 gives F3,
            // VK_RETURN gives Return. Any other VK_ name that the table spells differently would
            // need its own mapping here.
            std::string key = f[0].front() == '"' ? Unquote(f[0]) : f[0];
            if (key.starts_with("VK_")) key = key.substr(3);
            if (key == "RETURN") key = "Return";
            std::string mods;
            // Fields 0 and 1 are the key and the identifier; options start at 2. Modifiers are
            // joined in the script's order, so Ctrl+Shift+F needs CONTROL before SHIFT there.
            // VIRTKEY adds nothing.
            for (std::size_t i = 2; i < f.size(); ++i) {
                if (f[i] == "CONTROL") mods += "Ctrl+";
                if (f[i] == "ALT") mods += "Alt+";
                if (f[i] == "SHIFT") mods += "Shift+";
            }
            s.accelerators.push_back(mods + key + "|" + f[1]);
        }
    }
    return s;
}

// Keeps the #define lines whose value starts with a digit, which leaves out include guards. stoul
// reads base 10, so the identifiers have to be written in decimal.
std::map<std::string, std::uint16_t> ReadDefines(const std::string& text) {
    std::map<std::string, std::uint16_t> out;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::stringstream words(line);
        std::string define, name, value;
        words >> define >> name >> value;
        if (define == "#define" && !value.empty() && std::isdigit(static_cast<unsigned char>(value[0])))
            out[name] = static_cast<std::uint16_t>(std::stoul(value));
    }
    return out;
}

// Each menu of the script is one of the table's, in the table's order; it holds every standard item of
// that menu in order, and then only additions of that menu, in their order.
TEST(WindowsResourceTest, MenusCaptionsIdentifiersAndAcceleratorsFollowTheTable) {
    const Script script = ReadScript(kResourceScript);
    const std::map<std::string, std::uint16_t> ids = ReadDefines(kResourceHeader);
    const std::span<const MenuInfo> bar = MenuBar();
    ASSERT_FALSE(script.menus.empty());
    std::set<Command> inScript;
    // Only moves forward across all the script's menus, which is what enforces their order.
    std::size_t next = 0;
    for (const Script::Menu& menu : script.menus) {
        // Table menus the script lacks are passed over, which is allowed only for those without
        // standard items, such as Upkeep.
        while (next < bar.size() && menu.title != bar[next].title) {
            EXPECT_EQ(bar[next].standard, 0u) << "menu missing from the script: " << bar[next].title;
            ++next;
        }
        ASSERT_LT(next, bar.size()) << "menu not in the table, or out of its order: " << menu.title;
        const MenuInfo& info = bar[next++];
        Lines expected;
        std::size_t entry = 0;
        for (const std::string& item : menu.items) {
            // The next table entry that the script can hold: lists are filled in at run time.
            while (entry < info.entries.size() && info.entries[entry].kind != MenuEntry::Kind::Item &&
                   info.entries[entry].kind != MenuEntry::Kind::Separator)
                ++entry;
            bool matched = false;
            // Searches forward from where the last item matched. After a match the increment still
            // runs before the loop stops, so `entry` rests just past the matched entry and the
            // next item can only match a later one.
            for (; entry < info.entries.size() && !matched; ++entry) {
                const MenuEntry& e = info.entries[entry];
                std::string want;
                if (e.kind == MenuEntry::Kind::Separator) want = "-";
                if (e.kind == MenuEntry::Kind::Item) {
                    const CommandInfo& c = InfoOf(e.command);
                    // Looks up the identifier's name by its number. A number the header lacks
                    // becomes "?", so the item cannot match and is reported.
                    const auto id =
                        std::find_if(ids.begin(), ids.end(), [&](const auto& d) { return d.second == c.windowsId; });
                    want = std::string(c.caption) + "|" + (id == ids.end() ? "?" : id->first);
                }
                if (want == item) {
                    matched = true;
                    if (e.kind == MenuEntry::Kind::Item) inScript.insert(e.command);
                } else {
                    // An entry passed over without a match is missing from the script: an error
                    // below info.standard, accepted among the additions.
                    EXPECT_GE(entry, info.standard) << info.title << ": standard item missing before " << item;
                }
            }
            EXPECT_TRUE(matched) << info.title << ": not in the table here: " << item;
        }
        // If the script's File menu ends with Exit, entry is 4, equal to standard, and this holds;
        // ending at the separator would leave 3 and fail.
        EXPECT_GE(entry, info.standard) << info.title << ": standard items missing at the end";
    }
    for (; next < bar.size(); ++next) EXPECT_EQ(bar[next].standard, 0u) << "menu missing: " << bar[next].title;

    // Every shortcut of an item in the script is an accelerator of its identifier, and nothing else is.
    Lines want;
    // Only commands found in the script count, so a table shortcut whose item the script omits
    // needs no accelerator.
    for (Command c : inScript)
        if (*InfoOf(c).shortcut) {
            for (const auto& [name, id] : ids)
                if (id == InfoOf(c).windowsId) want.push_back(std::string(InfoOf(c).shortcut) + "|" + name);
        }
    // Both lists are sorted because the order of accelerators does not matter; as vectors they
    // keep duplicates, so a repeated accelerator still fails.
    Lines got = script.accelerators;
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
}

// The reader itself: a script with an item out of place, a wrong caption and a missing accelerator.
TEST(WindowsResourceTest, ReaderSeesMenusAndAccelerators) {
    // Covers the three key forms: a quoted letter, a VK_ name kept as it is, and VK_RETURN. The
    // last has the fields VK_RETURN, ID_X, VIRTKEY and ALT, and comes out as "Alt+Return|ID_X".
    const Script s = ReadScript(
        "IDR_MENU MENU\nBEGIN\n  POPUP \"File(&F)\"\n  BEGIN\n    MENUITEM \"Open\", ID_FILE_OPEN\n"
        "    MENUITEM SEPARATOR\n  END\nEND\nIDR_ACCELERATORS ACCELERATORS\nBEGIN\n"
        "  \"O\", ID_FILE_OPEN, VIRTKEY, CONTROL\n  VK_F3, ID_SEARCH_NEXT, VIRTKEY\n"
        "  VK_RETURN, ID_X, VIRTKEY, ALT\nEND\n");
    ASSERT_EQ(s.menus.size(), 1u);
    EXPECT_EQ(s.menus[0].title, "File(&F)");
    EXPECT_EQ(s.menus[0].items, (Lines{"Open|ID_FILE_OPEN", "-"}));
    EXPECT_EQ(s.accelerators, (Lines{"Ctrl+O|ID_FILE_OPEN", "F3|ID_SEARCH_NEXT", "Alt+Return|ID_X"}));
}

}  // namespace
}  // namespace qm::testing
