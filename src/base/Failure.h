// Why an operation failed, as a value: one cause of a small fixed set, with what it concerns and the
// system's words. The texts users read are made from it in one place (Text()); code decides on the cause,
// never on a text.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace qm {

enum class Cause : std::uint8_t {
    None,
    Cancelled,          // the user stopped the work: an end, not a failure to report
    VolumeShort,        // "The volume ends before the item's data does"
    VolumeUnreadable,   // "Cannot read the volume", with the system's words when known
    ReadFailed,         // "Reading failed"
    WriteFailed,        // the system's words, else "Writing failed"
    UnusableName,       // the rule that refused the name, else "The name cannot be a file name in the folder"
    ArchiveFile,        // "It is a file of the archive being read"
    Changed,            // "It changed while the folder was packed"
    Damaged,            // "The archive is damaged (PROBLEM); verify lists every problem"
    PastLargestOffset,  // "The data would reach past the largest offset an archive can hold", with a count
    LockHeld,           // "Another program is writing to it", with how long it was waited for
    InUse,              // "The file is in use by another program": held without sharing (Windows)
    ArchiveChanged,     // "The archive was changed by another program; open it again": a stale table
    Other,              // the detail alone says it: the system's words or a step's own text
};

/// The fixed text of a cause; "" for None and Other, whose detail is all there is to say.
const char* FixedText(Cause cause);

struct Failure {
    Failure() = default;
    Failure(Cause c, std::string subjectText = {}, std::string detailText = {})  // NOLINT: {Cause::X, ...}
        : cause(c), subject(std::move(subjectText)), detail(std::move(detailText)) {}

    Cause cause = Cause::None;
    std::string subject;  // the file it concerns, shown before the text as "SUBJECT: "; "" when none
    std::string detail;   // the system's words or, for Other, the whole text

    bool Failed() const { return cause != Cause::None; }
    bool Cancelled() const { return cause == Cause::Cancelled; }
    /// What users read: "SUBJECT: " (when there is a subject) and the cause's text with its detail, e.g.
    /// "Pack_1.rez: The volume ends before the item's data does". "" for None.
    std::string Text() const;
};

}  // namespace qm
