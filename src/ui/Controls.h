// The tree and list controls of the main window behind the operations' ports.
#pragma once

#include <QItemSelectionModel>
#include <QStackedWidget>
#include <functional>
#include <string>

#include "operations/Ports.h"
#include "ui/ListModel.h"
#include "ui/TreeModel.h"
#include "ui/Views.h"

class QLineEdit;
class QSplitter;

namespace qm {

inline constexpr int kColumnWidths[kListColumns] = {200, 50, 60, 70, 60};

class QtTree final : public TreeControl {
public:
    explicit QtTree(QWidget* parent);
    DirTreeView* View() { return view_; }
    const DirTreeView* View() const { return view_; }
    TreeModel& Model() { return model_; }
    const TreeModel& Model() const { return model_; }
    /// Raised when the selected node changes, with the cause code.
    std::function<void(std::int32_t cause)> onSelectionChanged;
    void Publish() { model_.Publish(); }

    void RemoveAllNodes() override;
    NodeId AddNode(NodeId parent, std::string_view text, std::int32_t data) override;
    void ExpandNode(NodeId node) override;
    std::int32_t NodeCount() const override { return model_.Count(); }
    std::int32_t NodeData(NodeId node) const override { return model_.Data(node); }
    NodeId SelectedNode() const override;
    void SetSelectedNode(NodeId node) override;
    void MakeNodeVisible(NodeId node) override;

private:
    TreeModel model_;
    DirTreeView* view_;
    bool programmatic_ = false;
};

/// The file list: a filter box above the two views, and below them room for a preview pane. Its rows
/// (the port's positions) are those of the fill; the views show them filtered and, in report mode, in the
/// order of the header that was clicked.
class QtList final : public ListControl {
public:
    explicit QtList(QWidget* parent);
    /// The whole list area that the layout places.
    QWidget* Area() { return area_; }
    QStackedWidget* Widget() { return stack_; }
    QLineEdit* FilterBox() { return filter_; }
    /// The splitter that holds the views above and the preview pane below.
    QSplitter* Split() { return split_; }
    /// Sorts the report view as a click on a column header does (again: reversed).
    void SortBy(int column);
    /// The list rows shown, in the views' order.
    std::vector<std::int32_t> ShownRows() const;
    /// Shows every text in `encoding`, keeping the selection.
    void SetEncoding(const NameEncoding& encoding);
    /// Raised when what the views show changed (fill, filter, sort).
    std::function<void()> onShownChanged;
    FileListView* ListView() { return listView_; }
    FileReportView* ReportView() { return reportView_; }
    QAbstractItemView* CurrentView();
    const QAbstractItemView* CurrentView() const;
    ListModel& Model() { return model_; }
    const ListModel& Model() const { return model_; }
    FileViewHooks& Hooks() { return hooks_; }
    QItemSelectionModel* Selection() const { return selection_; }
    void Publish();

    void DeleteAllRows() override;
    std::int32_t RowCount() const override { return model_.Count(); }
    std::int32_t AppendRow(std::string_view caption, std::int32_t image, std::int32_t data) override;
    void SetCellText(std::int32_t row, std::int32_t column, std::string_view text) override;
    std::int32_t RowData(std::int32_t row) const override;
    std::vector<std::int32_t> SelectedRows() const override;
    void SelectRow(std::int32_t row) override;
    void DeselectRow(std::int32_t row) override;
    void MakeRowVisible(std::int32_t row) override;
    ListMode ViewMode() const override { return mode_; }
    void SetViewMode(ListMode mode) override;
    void SetFocus() override;

private:
    void SchedulePublish();
    /// Runs a change of the view rows keeping the selected list rows selected.
    template <class F>
    void KeepSelection(F&& change);
    void SetFilterText(const QString& text);

    QWidget* area_;
    QLineEdit* filter_;
    QSplitter* split_;
    ListModel model_;
    FileViewHooks hooks_;
    QStackedWidget* stack_;
    FileListView* listView_;
    FileReportView* reportView_;
    QItemSelectionModel* selection_;
    ListMode mode_ = ListMode::List;
    bool publishScheduled_ = false;
};

}  // namespace qm
