// The menu bar's additions, from the desktop layer's command table: after each menu's standard items (which
// come from the resource script), the Upkeep menu before About, the recent archives and the name encodings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Win32.h"

namespace qm::win32 {

/// Command identifiers of the entries made at run time: recent archive i, name encoding i.
inline constexpr UINT kRecentFirstId = 1100;
inline constexpr UINT kEncodingFirstId = 1200;

/// Adds the additions to `bar`, loaded from the resource script.
void AddMenuAdditions(HMENU bar);
/// The standard accelerators and the additions' shortcuts (Alt+Enter, F4); the caller destroys both.
HACCEL AcceleratorsWithAdditions(HACCEL standard);
/// The File menu's recent archives, most recent first, behind their separator and followed by "Clear
/// Recent Archives"; neither shows while there are none. A file that is gone is greyed.
void ShowRecentArchives(HMENU bar, const std::vector<std::string>& paths);
/// Checks the encoding named `name` ("" = Automatic) among the View menu's.
void CheckNameEncoding(HMENU bar, std::string_view name);
/// Checks or clears a checkable command's entry.
void CheckCommand(HMENU bar, UINT id, bool checked);

}  // namespace qm::win32
