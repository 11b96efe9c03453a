// The system's fixed texts, shared by the GUI, the command-line tool and the tests. The desktop programs'
// menu and column captions are theirs: desktop/Captions.h; the texts of failure causes: base/Failure.cpp.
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
/// An extraction from a damaged table: "Damaged file table: N files written, from the items read before
/// the damage".
inline constexpr const char* kDamagedExtractionPrefix = "Damaged file table: ";
inline constexpr const char* kDamagedExtractionSuffix = " written, from the items read before the damage";
inline constexpr const char* kFailedToExtract = "Failed to extract";
inline constexpr const char* kFalied = "Falied";
inline constexpr const char* kEndOfFile = "End of file";
inline constexpr const char* kEnterFileName = "Enter file name to search";

inline constexpr const char* kArchiveFilter = "Vorn Rez File (*.rez)|*.rez";
inline constexpr const char* kAllFilesFilter = "All File (*.*)|*.*";
inline constexpr const char* kAboutText = "Author: Dellwyn\r\nOpen the author's home page ?";

// Pieces of the extraction texts: "Extracting \"Pack.DDS\" ...", "Failed to extract Pack item",
// "Failed to extract Data directory".
inline constexpr const char* kExtractingPrefix = "Extracting \"";
inline constexpr const char* kExtractingSuffix = "\" ...";
inline constexpr const char* kItemSuffix = " item";
inline constexpr const char* kDirectorySuffix = " directory";

// Editing.
inline constexpr const char* kFailedToEdit = "Failed to edit ";  // + the archive's path; the cause below
inline constexpr const char* kArchiveChanged = "The archive was changed by another program; open it again";
inline constexpr const char* kMainFilePast2GiB =
    "The archive's main file would pass 2 GiB (add with --volume N, or compact it)";
inline constexpr const char* kVolumePast2GiB =
    "The volume would pass 2 GiB (compact the archive, or add with another --volume)";
inline constexpr const char* kEditAfterDamage =
    "The archive is damaged; it cannot be edited (verify lists every problem, compact rebuilds what can be read)";
inline constexpr const char* kEditAfterBadType =
    "The archive holds an entry of a bad item type; it cannot be edited (a wrong transform library reads like this)";
inline constexpr const char* kEditPartialWalk = "The archive was not read whole; open it again to edit it";
inline constexpr const char* kReadOnlyArchive = "The archive was opened for reading only";
inline constexpr const char* kTailLeft =
    "The bytes appended could not be cut off again; they stay unreferenced at the end of ";

}  // namespace qm::text
