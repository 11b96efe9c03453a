// The tree and list controls of the main window behind the operations' ports.
#pragma once

#include <QItemSelectionModel>
#include <QStackedWidget>
#include <functional>

#include "operations/Ports.h"
#include "ui/ListModel.h"
#include "ui/TreeModel.h"
#include "ui/Views.h"

namespace qm {

inline constexpr int kColumnWidths[kListColumns] = {200, 50, 60, 70, 60};

class QtTree final : public TreeControl {
public:
    explicit QtTree(QWidget* parent);
    DirTreeView* View() { return view_; }
    TreeModel& Model() { return model_; }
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

class QtList final : public ListControl {
public:
    explicit QtList(QWidget* parent);
    QStackedWidget* Widget() { return stack_; }
    FileListView* ListView() { return listView_; }
    FileReportView* ReportView() { return reportView_; }
    QAbstractItemView* CurrentView();
    ListModel& Model() { return model_; }
    FileViewHooks& Hooks() { return hooks_; }
    QItemSelectionModel* Selection() const { return selection_; }
    void Publish() { model_.Publish(); }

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
