// Every GUI service doing the least a real control would, for benchmarks: the tree keeps each node's data,
// the list each row's item index (a model over the table needs no more); everything else is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "operations/Ports.h"

namespace qm::testing {

// Stands in for all the GUI services at once, so that operations run with no window and no
// recording cost. Bundle hands out one object under six interfaces, and tree and list calls then
// share its vectors: ids and row numbers are plain indices into them, given out in order of
// insertion. Setting the selected node or the mode only stores the value. It raises no event, so a
// caller that wants the list filled after a selection must start the fill itself.
class HeadlessServices final : public qm::TreeControl,
                               public qm::ListControl,
                               public qm::MessageBoxService,
                               public qm::StatusService,
                               public qm::DialogService,
                               public qm::ShellService {
public:
    std::vector<std::int32_t> nodeData;
    std::vector<std::int32_t> nodeParent;
    std::vector<std::int32_t> rowData;
    qm::NodeId selected = qm::kNoNode;
    qm::ListMode mode = qm::ListMode::List;
    int messages = 0;
    std::string folder;

    // The six services all refer to this object, which therefore has to outlive the bundle.
    qm::Services Bundle() { return qm::Services{*this, *this, *this, *this, *this, *this, nullptr}; }

    void RemoveAllNodes() override {
        nodeData.clear();
        nodeParent.clear();
        // The selection goes too, because ids start again at 0 and an old one would name a
        // different node or none.
        selected = qm::kNoNode;
    }
    // The id is the node's index: the first node after a clear gets 0, the next 1. The parent is
    // stored unchecked.
    qm::NodeId AddNode(qm::NodeId parent, std::string_view, std::int32_t data) override {
        nodeData.push_back(data);
        nodeParent.push_back(parent);
        return static_cast<qm::NodeId>(nodeData.size() - 1);
    }
    void ExpandNode(qm::NodeId) override {}
    std::int32_t NodeCount() const override { return static_cast<std::int32_t>(nodeData.size()); }
    // No range check: the node must come from AddNode since the last clear, so kNoNode is not
    // allowed here.
    std::int32_t NodeData(qm::NodeId node) const override { return nodeData[static_cast<std::size_t>(node)]; }
    qm::NodeId SelectedNode() const override { return selected; }
    void SetSelectedNode(qm::NodeId node) override { selected = node; }
    void MakeNodeVisible(qm::NodeId) override {}

    void DeleteAllRows() override { rowData.clear(); }
    std::int32_t RowCount() const override { return static_cast<std::int32_t>(rowData.size()); }
    std::int32_t AppendRow(std::string_view, std::int32_t, std::int32_t data) override {
        rowData.push_back(data);
        return static_cast<std::int32_t>(rowData.size() - 1);
    }
    void SetCellText(std::int32_t, std::int32_t, std::string_view) override {}
    // As with NodeData, the row must be below RowCount.
    std::int32_t RowData(std::int32_t row) const override { return rowData[static_cast<std::size_t>(row)]; }
    std::vector<std::int32_t> SelectedRows() const override { return {}; }
    void SelectRow(std::int32_t) override {}
    void DeselectRow(std::int32_t) override {}
    void MakeRowVisible(std::int32_t) override {}
    qm::ListMode ViewMode() const override { return mode; }
    void SetViewMode(qm::ListMode m) override { mode = m; }
    void SetFocus() override {}

    // Answers at once with IDOK, so a run never waits for a user; the count shows afterwards
    // whether anything was reported.
    int ShowMessage(std::string_view, std::string_view, std::uint32_t) override {
        ++messages;
        return qm::IDOK;
    }
    void SetStatusText(std::string_view) override {}
    // Gives the preset folder, which is empty until the caller fills it in.
    std::string BrowseForFolder(std::string_view) override { return folder; }
    std::optional<std::string> OpenFile(std::string_view, std::string_view) override { return std::nullopt; }
    std::optional<std::string> InputText(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    void ShellOpen(std::string_view) override {}
    std::string UniqueTempPath() override { return {}; }
};

}  // namespace qm::testing
