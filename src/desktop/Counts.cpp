/*
 * Builds the idle status bar text from the list. IdleCounts walks the rows and then the selection,
 * adding up counts and sizes, and hands the sums to CountsText, which joins the parts and has
 * FormatTotal turn byte sums into text. Nothing is kept between calls.
 */
#include "desktop/Counts.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "operations/Browse.h"

namespace qm {

std::string FormatTotal(std::int64_t bytes) {
    if (bytes <= std::numeric_limits<std::int32_t>::max()) return FormatSize(static_cast<std::int32_t>(bytes));
    char buffer[64];
    // Two decimals are always printed first, so a '.' is there to stop the stripping of zeros:
    // 2147483648 bytes give "2.00", then "2.", then "2 GB", and 10.00 can't shrink to "1".
    const double rounded = std::round(static_cast<double>(bytes) / 1073741824.0 * 100.0) / 100.0;
    char* end = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, 2).ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    return std::string(buffer, end) + " GB";
}

std::string CountsText(std::int64_t files, std::int64_t bytes, std::int64_t selectedFiles, std::int64_t selectedBytes,
                       std::int64_t shown) {
    std::string t = std::to_string(files) + (files == 1 ? " file, " : " files, ") + FormatTotal(bytes);
    if (shown >= 0) t += "; " + std::to_string(shown) + " shown";
    if (selectedFiles > 0) t += "; " + std::to_string(selectedFiles) + " selected, " + FormatTotal(selectedBytes);
    return t;
}

std::string IdleCounts(const AppState& app, const TreeControl& tree, const ListControl& list, std::int64_t shown) {
    if (tree.NodeCount() == 0 || tree.SelectedNode() == kNoNode) return {};
    auto size = [&](std::int32_t row) -> std::int64_t {
        const std::int32_t i = list.RowData(row);
        // Row data is a table index counted from 1; a row outside the table still counts as a row
        // but adds no bytes.
        if (i < 1 || i > app.table.Count()) return 0;
        const ItemView item = app.table.At(i);
        return item.IsFile() ? std::max<std::int32_t>(item.fileRecord().dataSize, 0) : 0;
    };
    std::int64_t files = 0, bytes = 0, selectedFiles = 0, selectedBytes = 0;
    for (std::int32_t r = 0; r < list.RowCount(); ++r) {
        ++files;
        bytes += size(r);
    }
    for (std::int32_t r : list.SelectedRows()) {
        ++selectedFiles;
        selectedBytes += size(r);
    }
    return CountsText(files, bytes, selectedFiles, selectedBytes, shown);
}

}  // namespace qm
