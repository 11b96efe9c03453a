/*
 * Builds the status text for file counts and sizes; CountsText joins the parts and leaves each
 * size to FormatTotal.
 */
#include "ui/Counts.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "operations/Browse.h"

namespace qm {

// Totals that fit in 32 bits go to FormatSize; larger ones become gigabytes with up to two
// decimals.
std::string FormatTotal(std::int64_t bytes) {
    if (bytes <= std::numeric_limits<std::int32_t>::max()) return FormatSize(static_cast<std::int32_t>(bytes));
    char buffer[64];
    const double rounded = std::round(static_cast<double>(bytes) / 1073741824.0 * 100.0) / 100.0;
    char* end = std::to_chars(buffer, buffer + sizeof buffer, rounded, std::chars_format::fixed, 2).ptr;
    while (end[-1] == '0') --end;
    if (end[-1] == '.') --end;
    return std::string(buffer, end) + " GB";
}

std::string CountsText(std::int64_t files, std::int64_t bytes, std::int64_t selectedFiles, std::int64_t selectedBytes,
                       std::int64_t shown) {
    std::string t = std::to_string(files) + (files == 1 ? " file, " : " files, ") + FormatTotal(bytes);
    // A negative `shown` leaves this part out.
    if (shown >= 0) t += "; " + std::to_string(shown) + " shown";
    if (selectedFiles > 0) t += "; " + std::to_string(selectedFiles) + " selected, " + FormatTotal(selectedBytes);
    return t;
}

}  // namespace qm
