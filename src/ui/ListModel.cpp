/*
 * Keeps the list's rows in the order of appending and maps them to the rows the views see. Append
 * and SetCell write texts into one growing string, and Publish makes the appended rows visible in
 * a single reset. Rebuild then derives view_ and its inverse viewOf_ from the published rows, the
 * filter and the active sort. Whatever changes that mapping has to run inside a model reset,
 * because the views' indexes no longer fit afterwards.
 */
#include "ui/ListModel.h"

#include <algorithm>

#include "base/Texts.h"
#include "desktop/Captions.h"

namespace qm {

ListModel::ListModel(QObject* parent) : QAbstractTableModel(parent) {}

void ListModel::Clear() {
    beginResetModel();
    rows_.clear();
    texts_.clear();
    published_ = 0;
    view_.clear();
    viewOf_.clear();
    endResetModel();
}

// Cells hold offsets, not pointers, since the string may move as it grows. Adding 5 bytes to an
// arena of 10 gives offset 10, length 5. A replaced text stays in the arena until Clear.
ListModel::Text ListModel::Store(std::string_view text) {
    const Text t{static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size())};
    texts_.append(text);
    return t;
}

std::int32_t ListModel::Append(std::string_view caption, std::int32_t data) {
    Row r{};
    r.data = data;
    r.cells[0] = Store(caption);
    rows_.push_back(r);
    return static_cast<std::int32_t>(rows_.size() - 1);
}

void ListModel::SetCell(std::int32_t row, std::int32_t column, std::string_view text) {
    if (row < 0 || row >= Count() || column < 0 || column >= kListColumns) return;
    const Text old = rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
    if (text == std::string_view(texts_).substr(old.offset, old.length)) return;
    rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)] = Store(text);
    // A row that is unpublished or filtered out has view row -1 and sends no signal. The row keeps
    // its place even if the new text would sort or filter differently; the next rebuild settles
    // that.
    if (const int v = ViewRow(row); v >= 0) emit dataChanged(index(v, column), index(v, column));
}

void ListModel::Publish() {
    // A reset makes the views drop their selection, so none is made when no row was added.
    if (!Pending()) return;
    beginResetModel();
    published_ = rows_.size();
    Rebuild();
    endResetModel();
}

void ListModel::SetEncoding(NameEncoding encoding) {
    encoding_ = std::move(encoding);
    Reorder();
}

void ListModel::SetFilter(std::string text) {
    if (text == filter_) return;
    filter_ = std::move(text);
    Reorder();
}

void ListModel::SetSort(int column, Qt::SortOrder order) {
    if (column == sortColumn_ && order == sortOrder_) return;
    sortColumn_ = column < 0 || column >= kListColumns ? -1 : column;
    sortOrder_ = order;
    // While sorting is inactive the choice is only stored; SetSortActive applies it later.
    if (sortActive_) Reorder();
}

void ListModel::SetSortActive(bool active) {
    if (active == sortActive_) return;
    sortActive_ = active;
    Reorder();
}

int ListModel::ViewRow(std::int32_t row) const {
    // viewOf_ covers the published rows only, so a row appended since then also gives -1.
    if (row < 0 || static_cast<std::size_t>(row) >= viewOf_.size()) return -1;
    return viewOf_[static_cast<std::size_t>(row)];
}

void ListModel::Reorder() {
    beginResetModel();
    Rebuild();
    endResetModel();
}

RowKeys ListModel::KeysOf(std::int32_t row) const {
    if (keys_) return keys_(rows_[static_cast<std::size_t>(row)].data);
    // Without a key function the caption and the second column serve as keys, and the numeric keys
    // are all 0.
    return RowKeys{Cell(row, 0), std::string(Cell(row, 1)), 0, 0, 0};
}

void ListModel::Rebuild() {
    ListOrder order;
    order.filter = filter_;
    if (sortActive_) {
        order.column = sortColumn_;
        order.descending = sortOrder_ == Qt::DescendingOrder;
    }
    view_ = ViewRows(
        static_cast<std::int32_t>(published_), [this](std::int32_t r) { return KeysOf(r); }, encoding_, order);
    // With three published rows and view_ = {2, 0}, viewOf_ becomes {1, -1, 0}: row 1 is hidden.
    viewOf_.assign(published_, -1);
    for (std::size_t v = 0; v < view_.size(); ++v)
        viewOf_[static_cast<std::size_t>(view_[v])] = static_cast<std::int32_t>(v);
}

std::string_view ListModel::Cell(std::int32_t row, std::int32_t column) const {
    const Text t = rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
    return std::string_view(texts_).substr(t.offset, t.length);
}

int ListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(view_.size());
}

int ListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kListColumns; }

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= view_.size()) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:  // the whole text of a cell that the column cuts short
            // Decoded at each request from the stored bytes, which is why a new encoding needs no
            // rewriting of the cells.
            return QString::fromStdString(encoding_.ToUtf8(Cell(SourceRow(index.row()), index.column())));
        case Qt::DecorationRole:
            if (index.column() == 0) return document_;
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() >= 2) return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default:
            return {};
    }
}

QVariant ListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    static const char* const captions[kListColumns] = {text::kColumnFileName, text::kColumnType, text::kColumnPos,
                                                       text::kColumnSize, text::kColumnVolume};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kListColumns) return {};
    return QString::fromUtf8(captions[section]);
}

Qt::ItemFlags ListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    // The name can be edited in place; only the rename command opens the box (no edit triggers).
    const Qt::ItemFlags editable = index.column() == 0 ? Qt::ItemIsEditable : Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren | editable;
}

}  // namespace qm
