/*
 * Fills the file list from the directory selected in the tree and formats what its rows show. A
 * selection change goes through OnTreeSelectionChanged to FillFileList, which stores each item's
 * table index as its row's data; RefreshItemRows and SelectRow later find rows by that index. The
 * view mode decides whether a row is one caption or five cells, so SetListMode rebuilds the rows
 * after a switch. NaturalCompare stands apart and only orders two strings.
 */
#include "operations/Browse.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/Texts.h"

namespace qm {

std::string FormatSize(std::int32_t bytes) {
    char buffer[48];
    // Negative values take this branch too and are printed as they are, in bytes.
    if (bytes < 1024) {
        char* end = std::to_chars(buffer, buffer + 40, bytes).ptr;  // room left for the unit
        std::memcpy(end, " B", 2);
        // to_chars writes no terminating zero, so the length is worked out from the end pointer.
        return std::string(buffer, static_cast<std::size_t>(end + 2 - buffer));
    }
    // A double holds every 32-bit integer exactly, so only the division and the rounding below can
    // lose digits.
    const double count = bytes;
    double quotient = 0;
    const char* unit = nullptr;
    // The unit is chosen before rounding: 1048575 bytes are "1024 KB".
    if (count < 1048576.0) {
        quotient = count / 1024.0;
        unit = " KB";
    } else if (count < 1073741824.0) {
        quotient = count / 1048576.0;
        unit = " MB";
    } else {
        quotient = count / 1073741824.0;
        unit = " GB";
    }
    // Rounds to hundredths, then drops trailing zeros: 1536 bytes give 1.5, written "1.50" and
    // trimmed to "1.5 KB".
    const double rounded = std::round(quotient * 100.0) / 100.0;
    char* end = std::to_chars(buffer, buffer + 40, rounded, std::chars_format::fixed, 2).ptr;
    while (end[-1] == '0') --end;
    // The point stops the zero trimming, so zeros of the whole part survive: 10240 bytes go from
    // "10.00" to "10." to "10 KB".
    if (end[-1] == '.') --end;
    // Three bytes are the space and the two letters of the unit, without its terminating zero.
    std::memcpy(end, unit, 3);
    return std::string(buffer, static_cast<std::size_t>(end + 3 - buffer));
}

std::string FormatPosition(std::int32_t pos) {
    // Negative positions show their two's complement bits.
    char buffer[16];
    // The cast makes -1 come out as "FFFFFFFF". Eight digits are the most a 32-bit value needs, so
    // the buffer is large enough.
    char* end = std::to_chars(buffer, buffer + sizeof buffer, static_cast<std::uint32_t>(pos), 16).ptr;
    // to_chars writes hex letters in lower case; the digits sort below 'a' and stay as they are.
    for (char* p = buffer; p != end; ++p)
        if (*p >= 'a') *p = static_cast<char>(*p - 'a' + 'A');
    return std::string(buffer, static_cast<std::size_t>(end - buffer));
}

// Columns 2 to 4 read the file record, so the item must be a file. FillFileList keeps to this by
// passing over directories.
std::string CellText(const ItemView& item, std::int32_t column) {
    switch (column) {
        case 0:
            return std::string(item.name);
        case 1:
            return std::string(item.typeText);
        case 2:
            return FormatPosition(item.fileRecord().dataPos);
        case 3:
            return FormatSize(item.fileRecord().dataSize);
        case 4:
            return std::to_string(item.fileRecord().volume);
        default:
            return {};
    }
}

std::string ListCaption(const ItemView& item) {
    std::string caption(item.name);
    if (!item.typeText.empty()) {
        caption += '.';
        caption += item.typeText;
    }
    return caption;
}

// Compares runs of digits by value and other characters one by one with A-Z folded, so "file9"
// comes before "File10". Returns -1, 0 or 1.
int NaturalCompare(std::string_view a, std::string_view b) {
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0, j = 0;
    // Used only when everything else is equal: "a01" and "a1" have the same value, and the one
    // with fewer zeros, "a1", comes first. Later differences in padding do not change it.
    int leadingZeros = 0;  // the first difference in zero padding, when the values tie
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t zi = i, zj = j;
            while (zi < a.size() && a[zi] == '0') ++zi;
            while (zj < b.size() && b[zj] == '0') ++zj;
            // From here only significant digits count. A run of zeros alone has none, so "0" and
            // "00" tie in value.
            std::size_t ei = zi, ej = zj;
            while (ei < a.size() && digit(a[ei])) ++ei;
            while (ej < b.size() && digit(b[ej])) ++ej;
            // Values of any length: more significant digits is larger, else the digits decide.
            if (ei - zi != ej - zj) return ei - zi < ej - zj ? -1 : 1;
            // Both runs have the same length here, so comparing them as text gives their numeric
            // order without any overflow.
            if (const int c = a.substr(zi, ei - zi).compare(b.substr(zj, ej - zj)); c != 0) return c < 0 ? -1 : 1;
            if (leadingZeros == 0 && zi - i != zj - j) leadingZeros = zi - i < zj - j ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        // The cast to unsigned char puts bytes of 128 and above after ASCII, whether or not char
        // is signed.
        const int ca = fold(static_cast<unsigned char>(a[i])), cb = fold(static_cast<unsigned char>(b[j]));
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // One string is a prefix of the other up to case and zero padding; the longer one comes last,
    // before padding is considered.
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return leadingZeros;
}

void OnTreeSelectionChanged(AppState& app, const BrowseServices& s, std::int32_t cause) {
    // A keyboard move refills too: a highlight on one directory beside another's files is a wrong view.
    if (cause != kCauseUnknown && cause != kCauseMouse && cause != kCauseKeyboard) return;
    s.status.SetStatusText(text::kPreparingFileList);
    const NodeId node = s.tree.SelectedNode();
    if (node == kNoNode)
        s.list.DeleteAllRows();  // no directory is selected, so none is shown
    else
        FillFileList(app, s, s.tree.NodeData(node));
    s.status.SetStatusText("");
}

namespace {

// Fills the report view's columns of `row` from `item`.
void SetReportCells(ListControl& list, std::int32_t row, const ItemView& item) {
    for (std::int32_t column = 0; column < 5; ++column) list.SetCellText(row, column, CellText(item, column));
}

}  // namespace

void FillFileList(AppState& app, const BrowseServices& s, std::int32_t dirIndex) {
    s.list.DeleteAllRows();
    const ItemTable& table = app.table;
    // 0 is accepted and lists the files directly under the root. An index out of range leaves the
    // list empty, since the rows are already gone.
    if (dirIndex < 0 || dirIndex > table.Count()) return;
    const bool report = s.list.ViewMode() == ListMode::Report;
    // The directory's own children, in table order: the same rows as a scan of the whole table.
    for (std::int32_t i = table.FirstChild(dirIndex); i != 0; i = table.NextSibling(i)) {
        const ItemView item = table.At(i);
        // Subdirectories get no row here; they are reached through the tree.
        if (!item.IsFile()) continue;
        if (!report) {
            s.list.AppendRow(ListCaption(item), 0, i);
            continue;
        }
        // The row starts with an empty caption because SetReportCells writes column 0, the bare
        // name, along with the others.
        const std::int32_t row = s.list.AppendRow("", 0, i);
        SetReportCells(s.list, row, item);
    }
}

void RefreshItemRows(const AppState& app, ListControl& list, std::int32_t itemIndex) {
    // Only report rows are rewritten; in the other modes a row keeps the caption it was given.
    if (itemIndex < 1 || itemIndex > app.table.Count() || list.ViewMode() != ListMode::Report) return;
    const ItemView item = app.table.At(itemIndex);
    for (std::int32_t row = 0; row < list.RowCount(); ++row) {
        if (list.RowData(row) != itemIndex) continue;
        SetReportCells(list, row, item);
    }
}

void SetListMode(AppState& app, const BrowseServices& s, ListMode mode) {
    if (s.list.ViewMode() == mode) return;
    // Cleared before the switch so that rows built for one mode are never shown in the other.
    s.list.DeleteAllRows();
    s.list.SetViewMode(mode);
    // Refills the list for the selected node; kCauseUnknown is one of the causes that the handler
    // acts on.
    OnTreeSelectionChanged(app, s, kCauseUnknown);
}

void SelectDirectory(AppState& app, const BrowseServices& s, std::int32_t dirIndex) {
    const std::int32_t count = s.tree.NodeCount();
    if (count == 0) return;
    NodeId found = kNoNode;
    for (NodeId n = 0; n < count; ++n) {
        if (s.tree.NodeData(n) == dirIndex) {
            found = n;
            break;
        }
    }
    // Returning for a node already selected leaves the list untouched, so a caller that needs
    // certain rows must check them itself, as ShowResult does.
    if (found == kNoNode || found == s.tree.SelectedNode()) return;
    s.tree.MakeNodeVisible(found);
    s.tree.SetSelectedNode(found);
    FillFileList(app, s, dirIndex);
}

void SelectRow(AppState& /*app*/, const BrowseServices& s, std::int32_t itemIndex) {
    const std::int32_t count = s.list.RowCount();
    if (count == 0) return;
    std::int32_t found = -1;
    for (std::int32_t r = 0; r < count; ++r) {
        if (s.list.RowData(r) == itemIndex) {
            found = r;
            break;
        }
    }
    // An item without a row leaves focus and selection as they were.
    if (found < 0) return;
    s.list.SetFocus();
    // The old selection is cleared first so that the found row does not merely join it.
    for (const std::int32_t r : s.list.SelectedRows()) s.list.DeselectRow(r);
    s.list.MakeRowVisible(found);
    s.list.SelectRow(found);
}

}  // namespace qm
