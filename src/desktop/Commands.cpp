/*
 * Holds the menus, the command details and the encoding choices as constant tables, and answers
 * lookups from them. A menu entry names a Command, and InfoOf uses that value as an index into
 * kCommands to get caption, shortcut and Windows id. Keys and Windows ids lead back to a Command
 * through CommandOfKey and CommandOfWindowsId. Adding a command therefore means changing the enum,
 * its count, the row in kCommands and a menu together.
 */
#include "desktop/Commands.h"

#include <array>

#include "desktop/Captions.h"

namespace qm {

namespace {

using K = MenuEntry::Kind;
constexpr MenuEntry Item(Command c) { return MenuEntry{K::Item, c}; }
// A separator has no command of its own; OpenArchive merely fills the field, as it does in the
// RecentArchives and NameEncodings entries.
constexpr MenuEntry kSeparator{K::Separator, Command::OpenArchive};

// The entries above "additions" are counted by hand in kMenuBar, separators included: Open, Close,
// separator and Exit make 4. Moving an entry across that mark means changing the number there.
constexpr MenuEntry kFile[] = {
    Item(Command::OpenArchive),
    Item(Command::CloseArchive),
    kSeparator,
    Item(Command::Exit),
    // additions
    kSeparator,
    Item(Command::Undo),
    Item(Command::Redo),
    kSeparator,
    Item(Command::Properties),
    MenuEntry{K::RecentArchives, Command::OpenArchive},
    Item(Command::ClearRecent),
};
constexpr MenuEntry kSearch[] = {
    Item(Command::SearchItem),
    Item(Command::SearchNext),
    // additions
    kSeparator,
    Item(Command::SearchAll),
};
constexpr MenuEntry kView[] = {
    Item(Command::ViewList),
    Item(Command::ViewTable),
    // additions
    kSeparator,
    Item(Command::PreviewPane),
    Item(Command::DropAddsToTree),
    kSeparator,
    MenuEntry{K::NameEncodings, Command::OpenArchive},
};
// These have commands of their own even where the caption equals one in the Item menu, since they
// act on the tree's node and not on the list's selection.
constexpr MenuEntry kDirectory[] = {
    Item(Command::ExtractDirectory),
    // additions
    kSeparator,
    Item(Command::NewFolder),
    Item(Command::AddFolderToDirectory),
    Item(Command::RenameDirectory),
    Item(Command::DeleteDirectory),
};
constexpr MenuEntry kItem[] = {
    Item(Command::OpenItem),
    kSeparator,
    Item(Command::ExtractSelected),
    Item(Command::ExtractAll),
    kSeparator,
    Item(Command::Replace),
    // additions
    kSeparator,
    Item(Command::AddFiles),
    Item(Command::AddFolder),
    Item(Command::RenameItem),
    Item(Command::DeleteItems),
    Item(Command::OpenForEditing),
};
// All of these are additions, so the count in kMenuBar is 0 and no separator leads them.
constexpr MenuEntry kUpkeep[] = {Item(Command::Verify), Item(Command::Compact), kSeparator, Item(Command::Create)};
constexpr MenuEntry kAbout[] = {Item(Command::About)};

// The order is tied to the position constants in the header: Directory is 3, Item 4 and Upkeep 5,
// counted from 0. A menu put in before them shifts all three.
constexpr MenuInfo kMenuBar[] = {
    {text::kMenuFile, kFile, 4},           {text::kMenuSearch, kSearch, 2}, {text::kMenuView, kView, 2},
    {text::kMenuDirectory, kDirectory, 1}, {text::kMenuItem, kItem, 6},     {text::kMenuUpkeep, kUpkeep, 0},
    {text::kMenuAbout, kAbout, 1},
};

// Rows follow the enum, not the menus. The Windows ids are grouped by menu instead: 1001 to 1007
// are in File, 1011 to 1013 in Search. F2 and Del stand only on the list's commands; for the tree,
// CommandOfKey chooses by focus.
constexpr CommandInfo kCommands[] = {
    {Command::OpenArchive, text::kItemOpenArchive, "Ctrl+O", false, 1001},
    {Command::CloseArchive, text::kItemClose, "Ctrl+W", false, 1002},
    {Command::Exit, text::kItemExit, "", false, 1003},
    {Command::SearchItem, text::kItemSearchItem, "Ctrl+F", false, 1011},
    {Command::SearchNext, text::kItemSearchNext, "F3", false, 1012},
    {Command::ViewList, text::kItemViewList, "", false, 1021},
    {Command::ViewTable, text::kItemViewTable, "", false, 1022},
    {Command::ExtractDirectory, text::kItemDirectoryExtract, "", false, 1031},
    {Command::OpenItem, text::kItemOpen, "", false, 1041},
    {Command::ExtractSelected, text::kItemExtractSelected, "", false, 1042},
    {Command::ExtractAll, text::kItemExtractAll, "", false, 1043},
    {Command::Replace, text::kItemReplace, "", false, 1044},
    {Command::About, text::kItemAuthor, "", false, 1051},
    {Command::Properties, text::kItemProperties, "Alt+Return", false, 1004},
    {Command::ClearRecent, text::kItemClearRecent, "", false, 1005},
    {Command::PreviewPane, text::kItemPreviewPane, "F4", true, 1023},
    {Command::Verify, text::kItemVerify, "", false, 1061},
    {Command::Compact, text::kItemCompact, "", false, 1062},
    {Command::Create, text::kItemCreate, "", false, 1063},
    {Command::SearchAll, text::kItemSearchAll, "Ctrl+Shift+F", false, 1013},
    {Command::AddFiles, text::kItemAddFiles, "", false, 1045},
    {Command::AddFolder, text::kItemAddFolder, "", false, 1046},
    {Command::RenameItem, text::kItemRename, "F2", false, 1047},
    {Command::DeleteItems, text::kItemDelete, "Del", false, 1048},
    {Command::OpenForEditing, text::kItemOpenForEditing, "", false, 1049},
    {Command::NewFolder, text::kItemNewFolder, "", false, 1032},
    {Command::AddFolderToDirectory, text::kItemAddFolder, "", false, 1033},
    {Command::RenameDirectory, text::kItemRename, "", false, 1034},
    {Command::DeleteDirectory, text::kItemDelete, "", false, 1035},
    {Command::Undo, text::kItemUndo, "Ctrl+Z", false, 1006},
    {Command::Redo, text::kItemRedo, "Ctrl+Y", false, 1007},
    {Command::DropAddsToTree, text::kItemDropAddsToTree, "", true, 1024},
};
// Catches a row added or removed without changing kAllCommandCount.
static_assert(std::size(kCommands) == kAllCommandCount);

// Evaluated at compile time. With the rows of CloseArchive and Exit swapped, position 1 would hold
// Exit, whose value is 2, and the build would stop.
constexpr bool InOrder() {
    for (std::size_t i = 0; i < std::size(kCommands); ++i)
        if (static_cast<std::size_t>(kCommands[i].command) != i) return false;
    return true;
}
static_assert(InOrder(), "kCommands is indexed by Command");

constexpr EncodingChoice kEncodings[] = {
    {"Names: Automatic", ""}, {"Names: Windows-1252", "WINDOWS-1252"}, {"Names: CP932", "CP932"},
    {"Names: GBK", "GBK"},    {"Names: Windows-1251", "WINDOWS-1251"}, {"Names: UTF-8", "UTF-8"},
};

}  // namespace

// The spans returned here and by MenuBar refer to constant tables that last as long as the
// program, so callers may keep them.
std::span<const EncodingChoice> NameEncodingChoices() { return kEncodings; }

std::span<const MenuInfo> MenuBar() { return kMenuBar; }

// Direct indexing without a search, which the two assertions on kCommands make possible.
const CommandInfo& InfoOf(Command command) { return kCommands[static_cast<std::size_t>(command)]; }

std::optional<Command> CommandOfKey(std::string_view key, KeyFocus focus) {
    // After this test the focus is List or Tree, so `tree` alone tells them apart below.
    if (focus == KeyFocus::Other) return std::nullopt;
    const bool tree = focus == KeyFocus::Tree;
    // The same key gives RenameDirectory in the tree and RenameItem in the list. Keys are compared
    // exactly, so "ctrl+z" or "f2" matches nothing.
    if (key == "F2") return tree ? Command::RenameDirectory : Command::RenameItem;
    if (key == "Del") return tree ? Command::DeleteDirectory : Command::DeleteItems;
    if (key == "Ctrl+Z") return Command::Undo;
    if (key == "Ctrl+Y") return Command::Redo;
    return std::nullopt;
}

// Searches row by row, as the ids have gaps and do not follow the enum. The first match wins, so
// each id must be unique; an id in no row, such as 1008, gives nullopt.
std::optional<Command> CommandOfWindowsId(std::uint16_t id) {
    for (const CommandInfo& c : kCommands)
        if (c.windowsId == id) return c.command;
    return std::nullopt;
}

}  // namespace qm
