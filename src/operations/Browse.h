// Keeping the file list in step with the tree: fills, list modes, and the selection operations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "operations/App.h"

namespace qm {

/// Tree selection-change causes (the tree-view notification's codes).
inline constexpr std::int32_t kCauseUnknown = 0;
inline constexpr std::int32_t kCauseMouse = 1;
inline constexpr std::int32_t kCauseKeyboard = 2;

/// "1023 B", "1 KB", "1024 KB", "1 MB", "2 GB"; at most two decimals, no trailing zeros.
std::string FormatSize(std::int32_t bytes);
/// The "Pos" cell: the data position in upper-case hexadecimal without leading zeros ("ABCD", "0"); a
/// negative position shows its 32-bit two's complement ("FFFFFFFF"). Fits the 60-pixel column.
std::string FormatPosition(std::int32_t pos);
/// The text of report column 0..4 for a file item ("" for any other column).
std::string CellText(const ItemView& item, std::int32_t column);
/// The list-mode caption: the name, then "." and the type text when the type text is not empty.
std::string ListCaption(const ItemView& item);

/// Name order as people read it: A-Z folded like the search, runs of digits by their value ("f2" before
/// "f10", "f02" after "f2"), other bytes by value. Negative, zero or positive like strcmp.
int NaturalCompare(std::string_view a, std::string_view b);

void OnTreeSelectionChanged(AppState& app, const BrowseServices& s, std::int32_t cause);
void FillFileList(AppState& app, const BrowseServices& s, std::int32_t dirIndex);
/// The rows of item `itemIndex` show its record as the table now holds it (report mode's cells; list mode
/// shows the caption alone).
void RefreshItemRows(const AppState& app, ListControl& list, std::int32_t itemIndex);
void SetListMode(AppState& app, const BrowseServices& s, ListMode mode);
void SelectDirectory(AppState& app, const BrowseServices& s, std::int32_t dirIndex);
void SelectRow(AppState& app, const BrowseServices& s, std::int32_t itemIndex);

}  // namespace qm
