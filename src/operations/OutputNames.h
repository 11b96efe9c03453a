// Names outside the archive: how an item's stored name becomes one path component of a folder the user
// chose, and how folder texts end. Extraction, opening, drag-out and the fuzzers share these rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "archive/ItemTable.h"
#include "archive/NameEncoding.h"
#include "base/Failure.h"
#include "platform/Platform.h"

namespace qm {

/// The separator that folder texts get appended: "/" here, "\" on Windows.
inline constexpr char kFolderSeparator = kPlatformSeparator;

/// Appends `separator` to a folder text that does not already end in it.
void AppendSeparator(std::string& folder, char separator = kFolderSeparator);

/// Which rule refuses a name as a path component.
enum class NameRule : std::uint8_t {
    None,
    NotAName,            // empty, "." or "..", or a zero byte
    Separator,           // "/" (or "\\", with the Windows rules or in an item's name)
    ForbiddenCharacter,  // Windows: < > : " | ? * or a control character
    TrailingDotOrBlank,  // Windows drops them, so "x." would be written as "x"
    DeviceName,          // Windows: CON, NUL, COM1, ...
};
struct NameVerdict {
    NameRule rule = NameRule::None;
    std::string character;  // ForbiddenCharacter: the one met, control characters as \xhh
    bool Usable() const { return rule == NameRule::None; }
};

/// Judges a file-name component (already converted from the archive's encoding) as an entry inside its
/// folder: not empty, not "." or "..", no "/" or zero byte; with the Windows rules ('\\') also no "\\",
/// no character Windows forbids, no trailing dot or blank, and no device name.
NameVerdict JudgeComponent(std::string_view component, char separator = kFolderSeparator);
inline bool IsSafeComponent(std::string_view component, char separator = kFolderSeparator) {
    return JudgeComponent(component, separator).Usable();
}
/// The failure of a name the verdict refuses: Cause::UnusableName with the rule's words as its detail.
Failure UnusableName(const NameVerdict& verdict);

/// True when the text holds "\" or "/": such an archive name is never used in a path.
bool HasPathSeparator(std::string_view text);
/// The file name of a file item outside the archive: name + "." + type text, converted to UTF-8; the
/// bare name when the type text is empty.
std::string OutputFileName(const NameEncoding& encoding, std::string_view name, std::string_view typeText);
/// The one rule for an item's name as a path component (extraction of files and directories, opening):
/// a file's OutputFileName or a directory's converted name, judged once converted (a byte of a double-byte
/// character is never a separator); nullopt when it holds "/" or "\\" or JudgeComponent refuses it, with
/// the rule in `why` when given.
std::optional<std::string> ItemComponent(const NameEncoding& encoding, const ItemView& item,
                                         char separator = kFolderSeparator, Failure* why = nullptr);

}  // namespace qm
