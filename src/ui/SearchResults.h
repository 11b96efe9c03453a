// The list of every match of a name search: a modal dialog over a model of the results (path, size),
// whose rows are made as the view draws them.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <optional>

#include "desktop/SearchResults.h"

class QLabel;
class QPushButton;
class QTreeView;

namespace qm {

class SearchResultsModel final : public QAbstractTableModel {
public:
    SearchResultsModel(const AppState& app, const SearchResults& results, QObject* parent)
        : QAbstractTableModel(parent), app_(app), results_(results) {}
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const AppState& app_;
    const SearchResults& results_;
};

class SearchResultsDialog final : public QDialog {
public:
    SearchResultsDialog(const AppState& app, const SearchResults& results, QWidget* parent);
    /// The item of the chosen row once the dialog was accepted (Show, Enter or a double click).
    std::optional<std::int32_t> Chosen() const { return chosen_; }
    QTreeView* View() const { return view_; }
    QLabel* Summary() const { return summary_; }
    QPushButton* ShowButton() const { return show_; }

private:
    void Choose(const QModelIndex& index);

    const SearchResults& results_;
    QLabel* summary_;
    QTreeView* view_;
    QPushButton* show_;
    std::optional<std::int32_t> chosen_;
};

}  // namespace qm
