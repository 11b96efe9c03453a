#include "ui/ListModel.h"

#include "archive/Texts.h"

namespace qm {

ListModel::ListModel(QObject* parent) : QAbstractTableModel(parent) {}

void ListModel::Clear() {
    beginResetModel();
    rows_.clear();
    texts_.clear();
    published_ = 0;
    endResetModel();
}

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
    if (static_cast<std::size_t>(row) < published_) emit dataChanged(index(row, column), index(row, column));
}

void ListModel::Publish() {
    if (!Pending()) return;
    beginResetModel();
    published_ = rows_.size();
    endResetModel();
}

std::string_view ListModel::Cell(std::int32_t row, std::int32_t column) const {
    const Text t = rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)];
    return std::string_view(texts_).substr(t.offset, t.length);
}

int ListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(published_); }

int ListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kListColumns; }

QVariant ListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || static_cast<std::size_t>(index.row()) >= published_) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:  // the whole text of a cell that the column cuts short
            return QString::fromStdString(encoding_.ToUtf8(Cell(index.row(), index.column())));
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
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace qm
