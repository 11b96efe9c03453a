// The command-line tool's own texts and exit statuses. The system's texts are in base/Texts.h.
#pragma once

namespace qm::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

inline constexpr const char* kRunWithHelp = "Run with --help for more information.";
inline constexpr const char* kBlankText = "TEXT is blank";
inline constexpr const char* kEmptyFolder = "FOLDER is empty";
inline constexpr const char* kUnknownEncoding = "Unknown encoding: ";
inline constexpr const char* kNoSuchItem = "No such item: ";
inline constexpr const char* kNotAFile = "Not a file: ";
inline constexpr const char* kNoMatch = "Nothing matches: ";
inline constexpr const char* kUnknownCommand = "Unknown command: ";
inline constexpr const char* kCommands = "Commands:";
/// Where an option that no command took belongs: "-l is an option of ls: put it after the command",
/// "--full is not an option of ls, only of verify".
inline constexpr const char* kOptionOf = " is an option of ";
inline constexpr const char* kPutAfter = ": put it after the command";
inline constexpr const char* kNotOptionOf = " is not an option of ";
inline constexpr const char* kOnlyOf = ", only of ";
/// An ITEM of --flat that would land on a file an earlier ITEM of the same command writes.
inline constexpr const char* kWouldReplace = "Not extracted, it would replace a file an earlier item writes: ";
/// "Kept 3 existing files" (--keep-existing).
inline constexpr const char* kKeptPrefix = "Kept ";
inline constexpr const char* kKeptSuffix = " existing file";
/// "2 items failed" (--keep-going).
inline constexpr const char* kFailedSuffix = " failed";
/// A write to standard output failed; the cause follows on the next line.
inline constexpr const char* kCannotWriteOutput = "Cannot write to standard output";
/// A link or special file that create or add passed over; its path follows.
inline constexpr const char* kLeftOut = "Left out (a link or a special file): ";
/// After an edit that failed or stopped: what it appended could not be cut off again.
inline constexpr const char* kTailLeftBehind =
    "The archive is unchanged, but the bytes appended stay unreferenced at the end of its files (compact removes "
    "them)";
/// Between the system's text of a failure and the file it names: "Failed to open file: Pack.rez".
inline constexpr const char* kNamesFile = ": ";
/// Put before the cause of a failure, on the line after the system's text.
inline constexpr const char* kCauseIndent = "  ";

}  // namespace qm::cli
