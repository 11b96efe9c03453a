// The file list as a table model: each row keeps its item index and the texts written into it (the
// caption is cell 0), all in one arena. Rows appended during a fill stay unseen by the views until
// Publish(), which shows them with one model reset. The views see the rows through a filter and a sort
// of their own (view rows); the list's rows (positions in the order of appending) stay as written.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/NameEncoding.h"
#include "desktop/ListOrder.h"

namespace qm {

class ListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListModel(QObject* parent = nullptr);

    /// A new encoding re-decodes every shown text and applies the filter again.
    void SetEncoding(NameEncoding encoding);
    void SetKeys(std::function<RowKeys(std::int32_t data)> keys) { keys_ = std::move(keys); }
    void SetDocumentIcon(QIcon icon) { document_ = std::move(icon); }

    void Clear();
    std::int32_t Append(std::string_view caption, std::int32_t data);
    void SetCell(std::int32_t row, std::int32_t column, std::string_view text);
    void Publish();
    bool Pending() const { return published_ != rows_.size(); }

    std::int32_t Count() const { return static_cast<std::int32_t>(rows_.size()); }
    std::int32_t Data(std::int32_t row) const { return rows_[static_cast<std::size_t>(row)].data; }
    std::string_view Cell(std::int32_t row, std::int32_t column) const;

    /// Shows only the rows whose caption (name, "." and type) contains `text` (UTF-8), folded like the
    /// search; "" shows all.
    void SetFilter(std::string text);
    const std::string& Filter() const { return filter_; }
    /// Sorts the view rows by a column (-1: the order of appending), ties in the order of appending.
    /// Applied only while `active` (report mode); kept for later fills either way.
    void SetSort(int column, Qt::SortOrder order);
    void SetSortActive(bool active);
    int SortColumn() const { return sortColumn_; }
    Qt::SortOrder SortOrder() const { return sortOrder_; }
    /// The list row a view row shows, and the view row of a list row (-1 when the filter hides it).
    std::int32_t SourceRow(int viewRow) const { return view_[static_cast<std::size_t>(viewRow)]; }
    int ViewRow(std::int32_t row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    struct Text {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    struct Row {
        std::int32_t data;
        std::array<Text, kListColumns> cells;
    };
    Text Store(std::string_view text);
    /// Rebuilds the view rows from the published rows (inside a reset).
    void Rebuild();
    void Reorder();
    RowKeys KeysOf(std::int32_t row) const;

    std::vector<Row> rows_;
    std::string texts_;
    std::size_t published_ = 0;
    std::vector<std::int32_t> view_;    // view row -> list row
    std::vector<std::int32_t> viewOf_;  // list row -> view row or -1
    std::function<RowKeys(std::int32_t)> keys_;
    std::string filter_;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    bool sortActive_ = false;
    NameEncoding encoding_;
    QIcon document_;
};

}  // namespace qm
