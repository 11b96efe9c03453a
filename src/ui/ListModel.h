// The file list as a table model: each row keeps its item index and the texts written into it (the
// caption is cell 0), all in one arena. Rows appended during a fill stay unseen by the views until
// Publish(), which shows them with one model reset.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "archive/NameEncoding.h"

namespace qm {

inline constexpr int kListColumns = 5;

class ListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListModel(QObject* parent = nullptr);

    void SetEncoding(NameEncoding encoding) { encoding_ = std::move(encoding); }
    void SetDocumentIcon(QIcon icon) { document_ = std::move(icon); }

    void Clear();
    std::int32_t Append(std::string_view caption, std::int32_t data);
    void SetCell(std::int32_t row, std::int32_t column, std::string_view text);
    void Publish();
    bool Pending() const { return published_ != rows_.size(); }

    std::int32_t Count() const { return static_cast<std::int32_t>(rows_.size()); }
    std::int32_t Data(std::int32_t row) const { return rows_[static_cast<std::size_t>(row)].data; }
    std::string_view Cell(std::int32_t row, std::int32_t column) const;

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

    std::vector<Row> rows_;
    std::string texts_;
    std::size_t published_ = 0;
    NameEncoding encoding_;
    QIcon document_;
};

}  // namespace qm
