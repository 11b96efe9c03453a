// Names outside the archive: how an item's stored name becomes one path component of a folder the user
// chose, and how folder texts end. Extraction, opening, drag-out and the fuzzers share these rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "archive/ItemTable.h"
#include "archive/NameEncoding.h"
#include "platform/Platform.h"

namespace qm {

/// The separator that folder texts get appended: "/" here, "\" on Windows.
inline constexpr char kFolderSeparator = kPlatformSeparator;

/// Appends `separator` to a folder text that does not already end in it.
void AppendSeparator(std::string& folder, char separator = kFolderSeparator);

/// A file-name component (already converted from the archive's encoding) that names an entry inside its
/// folder: not empty, not "." or "..", no separator or zero byte; with the Windows rules ('\\') also no
/// ':', no trailing dot or blank (Windows drops them), and no device name (CON, NUL, COM1, ...).
bool IsSafeComponent(std::string_view component, char separator = kFolderSeparator);

/// True when the text holds "\" or "/": such an archive name is never used in a path.
bool HasPathSeparator(std::string_view text);
/// The file name of a file item outside the archive: name + "." + type text, converted to UTF-8; the
/// bare name when the type text is empty.
std::string OutputFileName(const NameEncoding& encoding, std::string_view name, std::string_view typeText);
/// The one rule for an item's name as a path component (extraction of files and directories, opening):
/// a file's OutputFileName or a directory's converted name, or nullopt when the stored name or type text
/// holds a separator or the result is not IsSafeComponent.
std::optional<std::string> ItemComponent(const NameEncoding& encoding, const ItemView& item,
                                         char separator = kFolderSeparator);

}  // namespace qm
