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
};
/// The standard items, Command::OpenArchive to Command::About.
inline constexpr int kCommandCount = 13;
inline constexpr int kAllCommandCount = 20;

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

}  // namespace qm

namespace qm {

/// A choice of the View menu's name encodings: its caption and the encoding's name ("" = Automatic).
struct EncodingChoice {
    const char* caption;
    const char* name;
};
std::span<const EncodingChoice> NameEncodingChoices();

}  // namespace qm
