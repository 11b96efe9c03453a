// The texts of the desktop programs' editing commands: dialogs, questions, failures and end statuses.
#pragma once

#include <cstdint>
#include <string>

namespace qm::edit_text {

inline constexpr const char* kAddFilesTitle = "Add Files";
inline constexpr const char* kAddFolderTitle = "Add Folder";
inline constexpr const char* kRenameTitle = "Rename";
inline constexpr const char* kRenamePrompt = "New name";
inline constexpr const char* kNewFolderTitle = "New Folder";
inline constexpr const char* kNewFolderPrompt = "Name of the new folder";
inline constexpr const char* kNewFolderInitial = "New Folder";
inline constexpr const char* kDeleteTitle = "Delete";
inline constexpr const char* kUpdateTitle = "Open for Editing";

/// The text of a failure's box; its detail is the cause.
inline constexpr const char* kNotAdded = "The files were not added";
inline constexpr const char* kNotDeleted = "Nothing was deleted";
inline constexpr const char* kNotRenamed = "The item was not renamed";
inline constexpr const char* kNoFolderMade = "The folder was not made";
inline constexpr const char* kNotUndone = "The edit was not undone";
inline constexpr const char* kNotRedone = "The edit was not made again";
inline constexpr const char* kNotUpdated = "The item was not updated";
inline constexpr const char* kNotOpenedForEditing = "The item was not opened for editing";

inline constexpr const char* kNameWithSlash = "A name cannot hold \"/\"";
inline constexpr const char* kNameTaken = "An item of that name is there already";

inline constexpr const char* kRenamed = "Renamed";
inline constexpr const char* kFolderMade = "Folder made";
inline constexpr const char* kUndone = "Undone";
inline constexpr const char* kRedone = "Redone";
inline constexpr const char* kUpdated = "Updated";
inline constexpr const char* kHistoryEnded =
    "The archive was changed by another program: the edits before cannot be undone";

/// "3 items", "1 item", "1,204 files".
std::string Counted(std::int64_t n, const char* one, const char* many);
/// "Delete 3 items?"
std::string DeleteQuestion(std::int64_t items);
/// "Adding 1,204 files ...", while the commit writes them.
std::string Adding(std::int64_t files);
/// "Added 1,204 files", "Deleted 3 items".
std::string Added(std::int64_t files);
std::string Deleted(std::int64_t items);
/// "NAME was changed. Update it in the archive?"
std::string UpdateQuestion(const std::string& name);

}  // namespace qm::edit_text
