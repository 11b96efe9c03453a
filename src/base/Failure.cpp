/*
 * Turns a failure's cause, subject and detail into the one line of text users read. FixedText
 * gives the constant wording of a cause; Failure::Text puts the subject before it and decides by
 * cause whether the detail replaces that wording, follows it or is left out.
 */
#include "base/Failure.h"

#include "base/Texts.h"

namespace qm {

const char* FixedText(Cause cause) {
    switch (cause) {
        case Cause::None:
        case Cause::Other:
            return "";
        case Cause::Cancelled:
            return text::kCancelled;
        case Cause::VolumeShort:
            return "The volume ends before the item's data does";
        case Cause::VolumeUnreadable:
            return "Cannot read the volume";
        case Cause::ReadFailed:
            return "Reading failed";
        case Cause::WriteFailed:
            return "Writing failed";
        case Cause::UnusableName:
            return "The name cannot be a file name in the folder";
        case Cause::ArchiveFile:
            return "It is a file of the archive being read";
        case Cause::Changed:
            return "It changed while the folder was packed";
        case Cause::Damaged:
            return "The archive is damaged";
        case Cause::PastLargestOffset:
            return "The data would reach past the largest offset an archive can hold";
        case Cause::LockHeld:
            return "Another program is writing to it";
        case Cause::InUse:
            return "The file is in use by another program";
        case Cause::ArchiveChanged:
            return text::kArchiveChanged;
    }
    // Reached only by a value outside the enumerators; with no default above, compilers can warn
    // when a new cause has no case.
    return "";
}

std::string Failure::Text() const {
    // Tested before the subject is added, so None gives an empty text even with a subject set.
    if (cause == Cause::None) return {};
    std::string t = subject.empty() ? std::string() : subject + ": ";
    switch (cause) {
        case Cause::Other:
            t += detail;
            break;
        case Cause::WriteFailed:   // the system's words say more than the fixed text
        case Cause::UnusableName:  // as the rule that refused the name
            t += detail.empty() ? FixedText(cause) : detail;
            break;
        case Cause::VolumeUnreadable:
            t += FixedText(cause);
            if (!detail.empty()) t += ": " + detail;
            break;
        case Cause::Damaged:
            // The std::string is needed because + cannot join two C strings.
            t += std::string(FixedText(cause)) + " (" + detail + "); verify lists every problem";
            break;
        case Cause::PastLargestOffset:
        case Cause::LockHeld:
            t += FixedText(cause);
            // LockHeld with subject "a.rez" and detail "5 s" gives "a.rez: Another program is
            // writing to it (5 s)".
            if (!detail.empty()) t += " (" + detail + ")";
            break;
        // A detail is dropped here: ReadFailed with detail "x" still reads "Reading failed".
        default:
            t += FixedText(cause);
            break;
    }
    return t;
}

}  // namespace qm
