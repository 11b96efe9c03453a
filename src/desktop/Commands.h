// The desktop programs' commands and menu bar, in one table from which both windows build their menus:
// each command's id, caption, shortcut, menu and place. The standard items come first in their order,
// then the additions behind a separator; the Upkeep menu stands before About, which is last.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qm {

enum class Command : std::uint8_t {
    // The standard items.
    OpenArchive,
    CloseArchive,
    Exit,
    SearchItem,
    SearchNext,
    ViewList,
    ViewTable,
    ExtractDirectory,
    OpenItem,
    ExtractSelected,
    ExtractAll,
    Replace,
    About,
    // The additions.
    Properties,
    ClearRecent,
    PreviewPane,
    Verify,
    Compact,
    Create,
    SearchAll,
    // Editing: the Item menu's act on the list's selection, the Directory menu's on the tree's node.
    AddFiles,
    AddFolder,
    RenameItem,
    DeleteItems,
    OpenForEditing,
    NewFolder,
    AddFolderToDirectory,
    RenameDirectory,
    DeleteDirectory,
    Undo,
    Redo,
    /// Checkable: a drop onto a tree node adds the dropped files into it (off: the tree refuses drops).
    DropAddsToTree,
};
/// The standard items, Command::OpenArchive to Command::About.
inline constexpr int kCommandCount = 13;
inline constexpr int kAllCommandCount = 32;

struct MenuEntry {
    enum class Kind : std::uint8_t {
        Item,
        Separator,
        /// The recent archives, most recent first, behind their own separator; shown while there are any.
        RecentArchives,
        /// The name encodings, one checkable entry each (Names: Automatic, ...).
        NameEncodings,
    };
    Kind kind = Kind::Item;
    Command command = Command::OpenArchive;
};

struct MenuInfo {
    const char* title;
    std::span<const MenuEntry> entries;
    /// How many of `entries` are standard items; the additions follow, starting with a separator.
    std::size_t standard;
};

struct CommandInfo {
    Command command;
    const char* caption;
    /// Portable key text ("Ctrl+O", "F3", "Alt+Return"); "" for none.
    const char* shortcut;
    bool checkable;
    /// The native Windows program's command identifier (WM_COMMAND), as in its resource script.
    std::uint16_t windowsId;
};

/// The menu bar, left to right.
std::span<const MenuInfo> MenuBar();
const CommandInfo& InfoOf(Command command);
/// The command of a Windows command identifier.
std::optional<Command> CommandOfWindowsId(std::uint16_t id);
/// The positions in MenuBar() of the menus that are also the context menus.
inline constexpr std::size_t kDirectoryMenuPosition = 3;
inline constexpr std::size_t kItemMenuPosition = 4;
inline constexpr std::size_t kUpkeepMenuPosition = 5;

/// The standard items, which are always enabled while no command runs.
constexpr bool IsStandard(Command command) { return static_cast<int>(command) < kCommandCount; }
/// The commands that change the archive (or its edit history): greyed while it cannot be edited.
constexpr bool IsEditing(Command command) { return command >= Command::AddFiles && command <= Command::Redo; }

/// Which part of the window has the keyboard focus, for the keys that act only there.
enum class KeyFocus : std::uint8_t { List, Tree, Other };
/// The command a key (portable text as in CommandInfo::shortcut: "F2", "Del", "Ctrl+Z") runs with this
/// focus, for the editing keys, which act only while the list or the tree has the focus (never in a rename
/// box or a filter box): F2 and Del act on the list's selection in the list and on the node in the tree;
/// Ctrl+Z and Ctrl+Y in either. nullopt: the key is not one of them here (the window's own handling, or the
/// menu's shortcut, applies). Ctrl+V is no command: the window reads the clipboard's file list and calls
/// Desktop::Paste.
std::optional<Command> CommandOfKey(std::string_view key, KeyFocus focus);

}  // namespace qm

namespace qm {

/// A choice of the View menu's name encodings: its caption and the encoding's name ("" = Automatic).
struct EncodingChoice {
    const char* caption;
    const char* name;
};
std::span<const EncodingChoice> NameEncodingChoices();

}  // namespace qm
