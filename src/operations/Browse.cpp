#include "operations/Browse.h"

#include <cmath>
#include <cstdio>

#include "archive/Texts.h"

namespace qm {

std::string FormatSize(std::int32_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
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
    const double rounded = std::round(quotient * 100.0) / 100.0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f", rounded);
    std::string text(buffer);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text + unit;
}

std::string FormatPosition(std::int32_t pos) {
    // Negative positions show their two's complement bits.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%X", static_cast<unsigned>(static_cast<std::uint32_t>(pos)));
    return buffer;
}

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

void OnTreeSelectionChanged(AppState& app, Services& s, std::int32_t cause) {
    if (cause != kCauseUnknown && cause != kCauseMouse) return;
    s.status.SetStatusText(text::kPreparingFileList);
    const NodeId node = s.tree.SelectedNode();
    if (node == kNoNode)
        s.list.DeleteAllRows();  // no directory is selected, so none is shown
    else
        FillFileList(app, s, s.tree.NodeData(node));
    s.status.SetStatusText("");
}

void FillFileList(AppState& app, Services& s, std::int32_t dirIndex) {
    s.list.DeleteAllRows();
    const ItemTable& table = app.table;
    if (dirIndex < 0 || dirIndex > table.Count()) return;
    const bool report = s.list.ViewMode() == ListMode::Report;
    // The directory's own children, in table order: the same rows as a scan of the whole table.
    for (std::int32_t i = table.FirstChild(dirIndex); i != 0; i = table.NextSibling(i)) {
        const ItemView item = table.At(i);
        if (!item.IsFile()) continue;
        if (!report) {
            s.list.AppendRow(ListCaption(item), 0, i);
            continue;
        }
        const std::int32_t row = s.list.AppendRow("", 0, i);
        for (std::int32_t column = 0; column < 5; ++column) s.list.SetCellText(row, column, CellText(item, column));
    }
}

void SetListMode(AppState& app, Services& s, ListMode mode) {
    if (s.list.ViewMode() == mode) return;
    s.list.DeleteAllRows();
    s.list.SetViewMode(mode);
    OnTreeSelectionChanged(app, s, kCauseUnknown);
}

void SelectDirectory(AppState& app, Services& s, std::int32_t dirIndex) {
    const std::int32_t count = s.tree.NodeCount();
    if (count == 0) return;
    NodeId found = kNoNode;
    for (NodeId n = 0; n < count; ++n) {
        if (s.tree.NodeData(n) == dirIndex) {
            found = n;
            break;
        }
    }
    if (found == kNoNode || found == s.tree.SelectedNode()) return;
    s.tree.MakeNodeVisible(found);
    s.tree.SetSelectedNode(found);
    FillFileList(app, s, dirIndex);
}

void SelectRow(AppState& /*app*/, Services& s, std::int32_t itemIndex) {
    const std::int32_t count = s.list.RowCount();
    if (count == 0) return;
    std::int32_t found = -1;
    for (std::int32_t r = 0; r < count; ++r) {
        if (s.list.RowData(r) == itemIndex) {
            found = r;
            break;
        }
    }
    if (found < 0) return;
    s.list.SetFocus();
    for (const std::int32_t r : s.list.SelectedRows()) s.list.DeselectRow(r);
    s.list.MakeRowVisible(found);
    s.list.SelectRow(found);
}

}  // namespace qm
