// The tree and the list of a program without a window (the command line, scripts): nothing is shown.
#pragma once

#include "operations/Ports.h"

namespace qm {

/// Counts the nodes added, shows none and has none selected.
class HeadlessTree : public TreeControl {
public:
    void RemoveAllNodes() override { nodes_ = 0; }
    NodeId AddNode(NodeId, std::string_view, std::int32_t) override { return nodes_++; }
    void ExpandNode(NodeId) override {}
    std::int32_t NodeCount() const override { return nodes_; }
    std::int32_t NodeData(NodeId) const override { return 0; }
    NodeId SelectedNode() const override { return kNoNode; }
    void SetSelectedNode(NodeId) override {}
    void MakeNodeVisible(NodeId) override {}

private:
    std::int32_t nodes_ = 0;
};

/// Holds no rows.
class HeadlessList : public ListControl {
public:
    void DeleteAllRows() override {}
    std::int32_t RowCount() const override { return 0; }
    std::int32_t AppendRow(std::string_view, std::int32_t, std::int32_t) override { return 0; }
    void SetCellText(std::int32_t, std::int32_t, std::string_view) override {}
    std::int32_t RowData(std::int32_t) const override { return 0; }
    std::vector<std::int32_t> SelectedRows() const override { return {}; }
    void SelectRow(std::int32_t) override {}
    void DeselectRow(std::int32_t) override {}
    void MakeRowVisible(std::int32_t) override {}
    ListMode ViewMode() const override { return ListMode::List; }
    void SetViewMode(ListMode) override {}
    void SetFocus() override {}
};

}  // namespace qm
