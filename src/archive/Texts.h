// The system's fixed texts, shared by the GUI, the command-line tool and the tests.
#pragma once

namespace qm::text {

inline constexpr const char* kCaption = "Quillmarsh V1.1";
inline constexpr const char* kRootNode = "ROOT";
inline constexpr const char* kError = "Error";
inline constexpr const char* kMessage = "Message";
inline constexpr const char* kSearch = "Search";
inline constexpr const char* kAbout = "About";
inline constexpr const char* kOpen = "Open";

inline constexpr const char* kFailedToOpenFile = "Failed to open file";
inline constexpr const char* kBadItemType = "Bad item type";
/// Shown like "Bad item type" for a directory not walked again (a cycle or the depth bound), an entry cut
/// off by the end of the main file, or the item bound reached.
inline constexpr const char* kDamagedFileTable = "Damaged file table";
/// Transform library failures: kFailedToLoadTransform + " " + path + ": " + reason, and
/// kTransformLibrary + " " + path + " " + kLacks + " " + the missing functions.
inline constexpr const char* kFailedToLoadTransform = "Failed to load transform library";
inline constexpr const char* kTransformLibrary = "Transform library";
inline constexpr const char* kLacks = "lacks";
inline constexpr const char* kParsingFileTable = "Parsing file table";
inline constexpr const char* kPreparingFileList = "Preparing file list";
/// The cause of work that the user stopped.
inline constexpr const char* kCancelled = "Cancelled";

inline constexpr const char* kSaveTo = "Save to";
inline constexpr const char* kSuccessfully = "Successfully";
inline constexpr const char* kFailedToExtract = "Failed to extract";
inline constexpr const char* kFalied = "Falied";
inline constexpr const char* kEndOfFile = "End of file";
inline constexpr const char* kEnterFileName = "Enter file name to search";

inline constexpr const char* kArchiveFilter = "Vorn Rez File (*.rez)|*.rez";
inline constexpr const char* kAllFilesFilter = "All File (*.*)|*.*";
inline constexpr const char* kAboutText = "Author: Dellwyn\r\nOpen the author's home page ?";

// The desktop program's menus and the file list's report columns.
inline constexpr const char* kMenuFile = "File(&F)";
inline constexpr const char* kItemOpenArchive = "Open";
inline constexpr const char* kItemClose = "Close";
inline constexpr const char* kItemExit = "Exit(&X)";
inline constexpr const char* kMenuSearch = "Search(&S)";
inline constexpr const char* kItemSearchItem = "Item(&I)...";
inline constexpr const char* kItemSearchNext = "Next(&N)";
inline constexpr const char* kMenuView = "View(&V)";
inline constexpr const char* kItemViewList = "List(&L)";
inline constexpr const char* kItemViewTable = "Table(&T)";
inline constexpr const char* kMenuDirectory = "Directory(&D)";
inline constexpr const char* kItemDirectoryExtract = "Extract(&E)";
inline constexpr const char* kMenuItem = "Item(&I)";
inline constexpr const char* kItemOpen = "Open(&O)";
inline constexpr const char* kItemExtractSelected = "Extract Selected(&S)";
inline constexpr const char* kItemExtractAll = "Extract All(&A)";
inline constexpr const char* kItemReplace = "Replace...(&R)";
inline constexpr const char* kMenuAbout = "About(&A)";
inline constexpr const char* kItemAuthor = "Author...";
inline constexpr const char* kColumnFileName = "File Name";
inline constexpr const char* kColumnType = "Type";
inline constexpr const char* kColumnPos = "Pos";
inline constexpr const char* kColumnSize = "Size";
inline constexpr const char* kColumnVolume = "Volume";

// Pieces of the extraction texts: "Extracting \"Pack.DDS\" ...", "Failed to extract Pack item",
// "Failed to extract Data directory".
inline constexpr const char* kExtractingPrefix = "Extracting \"";
inline constexpr const char* kExtractingSuffix = "\" ...";
inline constexpr const char* kItemSuffix = " item";
inline constexpr const char* kDirectorySuffix = " directory";

}  // namespace qm::text
