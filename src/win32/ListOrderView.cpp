// The file list's filter and sort: the virtual list view shows the desktop layer's view rows, so a filter
// or a sort over 100,000 rows changes only the control's row count and the mapping.
#include <algorithm>

#include "Controls.h"

namespace qm::win32 {

// A row added since the last Rebuild lies beyond indexOf_ and counts as hidden.
int List::IndexOf(std::int32_t row) const {
    if (row < 0 || row >= RowCount()) return -1;
    if (!mapped_) return row;
    return static_cast<std::size_t>(row) < indexOf_.size() ? indexOf_[static_cast<std::size_t>(row)] : -1;
}

std::int32_t List::RowAt(int index) const {
    if (index < 0) return -1;
    if (!mapped_) return index < RowCount() ? index : -1;
    return static_cast<std::size_t>(index) < view_.size() ? view_[static_cast<std::size_t>(index)] : -1;
}

// Works on a copy of the order, so list mode can ignore the sort column while order_ keeps it for
// the return to report mode. The filter applies in both modes.
void List::Rebuild() {
    ListOrder order = order_;
    if (ViewMode() != ListMode::Report) order.column = -1;
    mapped_ = !order.filter.empty() || order.column >= 0;
    view_.clear();
    indexOf_.clear();
    if (!mapped_) return;
    const auto keys = [this](std::int32_t r) {
        const Row& row = rows_[static_cast<std::size_t>(r)];
        if (keys_) return keys_(row.data);
        return RowKeys{row.cells[0], row.cells[1], 0, 0, 0};
    };
    view_ = ViewRows(RowCount(), keys, encoding_, order);
    indexOf_.assign(rows_.size(), -1);
    // indexOf_ is the inverse of view_: with four rows and view_ {3, 1} it becomes {-1, 1, -1, 0}.
    for (std::size_t v = 0; v < view_.size(); ++v) indexOf_[static_cast<std::size_t>(view_[v])] = static_cast<int>(v);
}

void List::Reorder() {
    if (!hwnd_) return;
    // Selection and focus are saved as row numbers before Rebuild, because control indexes mean
    // other rows afterwards.
    const std::vector<std::int32_t> selected = SelectedRows();
    const std::int32_t focused = RowAt(ListView_GetNextItem(hwnd_, -1, LVNI_FOCUSED));
    Rebuild();
    ListView_SetItemState(hwnd_, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_SetItemCountEx(hwnd_, ShownCount(), LVSICF_NOSCROLL);
    shown_ = rows_.size();
    for (std::int32_t row : selected)
        if (IndexOf(row) >= 0) ListView_SetItemState(hwnd_, IndexOf(row), LVIS_SELECTED, LVIS_SELECTED);
    if (IndexOf(focused) >= 0) {
        ListView_SetItemState(hwnd_, IndexOf(focused), LVIS_FOCUSED, LVIS_FOCUSED);
        ListView_EnsureVisible(hwnd_, IndexOf(focused), FALSE);
    }
    ShowSortArrow();
    // Needed even when the count is unchanged, since the same indexes may now show other rows.
    InvalidateRect(hwnd_, nullptr, FALSE);
}

void List::SetFilter(std::string utf8) {
    if (utf8 == order_.filter) return;
    order_.filter = std::move(utf8);
    Reorder();
}

void List::SortBy(int column) {
    if (column < 0 || column >= kListColumns) return;
    // Must come before the column is overwritten. Repeated clicks on one column alternate
    // ascending and descending; another column starts ascending.
    order_.descending = column == order_.column && !order_.descending;
    order_.column = column;
    Reorder();
}

void List::ShowSortArrow() {
    HWND header = ListView_GetHeader(hwnd_);
    if (!header) return;
    for (int c = 0; c < kListColumns; ++c) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        if (!Header_GetItem(header, c, &item)) continue;
        // The format is read and written back whole, so the column's alignment survives.
        item.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (c == order_.column) item.fmt |= order_.descending ? HDF_SORTDOWN : HDF_SORTUP;
        Header_SetItem(header, c, &item);
    }
}

}  // namespace qm::win32
