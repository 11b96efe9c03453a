// The desktop programs' menus and the file list's report columns, shared by the Qt and the native
// Windows program.
#pragma once

namespace qm::text {

// In Qt and Windows menus "&" marks the letter that picks the entry from the keyboard. Letters
// should differ within one menu: the bar's titles use F, S, V, D, I, U and A.
inline constexpr const char* kMenuFile = "File(&F)";
inline constexpr const char* kItemOpenArchive = "Open";
inline constexpr const char* kItemClose = "Close";
inline constexpr const char* kItemExit = "Exit(&X)";
inline constexpr const char* kMenuSearch = "Search(&S)";
inline constexpr const char* kItemSearchItem = "Item(&I)...";
inline constexpr const char* kItemSearchNext = "Next(&N)";
inline constexpr const char* kItemSearchAll = "All Matches...(&A)";
inline constexpr const char* kMenuView = "View(&V)";
inline constexpr const char* kItemViewList = "List(&L)";
inline constexpr const char* kItemViewTable = "Table(&T)";
inline constexpr const char* kMenuDirectory = "Directory(&D)";
inline constexpr const char* kItemDirectoryExtract = "Extract(&E)";
inline constexpr const char* kMenuItem = "Item(&I)";
// Distinct from kItemOpenArchive: this one opens an item and has a letter, the File menu's has
// none.
inline constexpr const char* kItemOpen = "Open(&O)";
inline constexpr const char* kItemExtractSelected = "Extract Selected(&S)";
inline constexpr const char* kItemExtractAll = "Extract All(&A)";
inline constexpr const char* kItemReplace = "Replace...(&R)";
inline constexpr const char* kMenuAbout = "About(&A)";
inline constexpr const char* kItemAuthor = "Author...";
inline constexpr const char* kMenuUpkeep = "Upkeep(&U)";
inline constexpr const char* kItemVerify = "Verify...(&V)";
inline constexpr const char* kItemCompact = "Compact...(&C)";
// R, because C already belongs to Compact in the same menu.
inline constexpr const char* kItemCreate = "Create...(&R)";
inline constexpr const char* kItemProperties = "Properties...";
inline constexpr const char* kItemClearRecent = "Clear Recent Archives";
// This caption and kItemDropAddsToTree belong to checkable commands, so they name what is on or
// off and stay the same in both states.
inline constexpr const char* kItemPreviewPane = "Preview Pane";
inline constexpr const char* kItemAddFiles = "Add Files...";
// Used by two commands, in the Item menu and in the Directory menu, as are kItemRename and
// kItemDelete. A change of wording shows in both menus.
inline constexpr const char* kItemAddFolder = "Add Folder...";
inline constexpr const char* kItemRename = "Rename";
inline constexpr const char* kItemDelete = "Delete";
inline constexpr const char* kItemOpenForEditing = "Open for Editing";
inline constexpr const char* kItemNewFolder = "New Folder";
inline constexpr const char* kItemUndo = "Undo";
inline constexpr const char* kItemRedo = "Redo";
inline constexpr const char* kItemDropAddsToTree = "Add Files Dropped on the Tree";
inline constexpr const char* kColumnFileName = "File Name";
inline constexpr const char* kColumnType = "Type";
inline constexpr const char* kColumnPos = "Pos";
inline constexpr const char* kColumnSize = "Size";
inline constexpr const char* kColumnVolume = "Volume";
/// The list of every match of a name search.
inline constexpr const char* kSearchResultsTitle = "Search Results";
inline constexpr const char* kColumnPath = "Path";
// The trailing space separates the text that is joined on after it; the same holds for the next
// two.
inline constexpr const char* kNoItemMatches = "No item matches ";
inline constexpr const char* kOneItemMatches = "1 item matches ";
// Also begins with a space, because a number goes in front: "3" gives "3 items match ".
inline constexpr const char* kItemsMatch = " items match ";
inline constexpr const char* kShowResult = "Show";
/// The preview pane's sound controls and what the sound is doing.
inline constexpr const char* kPreviewPlay = "Play";
inline constexpr const char* kPreviewStop = "Stop";
inline constexpr const char* kPreviewPlaying = "Playing";
inline constexpr const char* kPreviewStopped = "Stopped";
inline constexpr const char* kPreviewNoAudioDevice = "No audio output device: the sound cannot be played";
inline constexpr const char* kPreviewSoundRefused = "The audio output cannot play this sound";
/// The status bar's button while a command runs.
inline constexpr const char* kCancelButton = "Cancel";

}  // namespace qm::text
