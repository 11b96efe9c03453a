// A recording fake of every GUI service: each call is logged as one line ("message|Error|16|Bad item
// type"), and dialogs answer from scripted queues.
#pragma once

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "operations/Ports.h"

namespace qm::testing {

// One object plays all six services, so calls to different services land in a single log and a
// test can check their order across services. Tree and list calls also change plain public vectors
// that tests may read or set up directly, and node and row numbers are simply indices into them.
// Dialog calls take the front of their answer queue, one for each call, so answers must be queued
// in the order the code under test will ask. The selection callback runs inside SetSelectedNode,
// before that call returns.
class FakeServices final : public TreeControl,
                           public ListControl,
                           public MessageBoxService,
                           public StatusService,
                           public DialogService,
                           public ShellService {
public:
    // A node's own id is its index in the node vector, so only the parent is stored.
    struct Node {
        NodeId parent;
        std::string text;
        std::int32_t data;
        bool expanded = false;
    };
    struct Row {
        std::string caption;
        std::int32_t image;
        std::int32_t data;
        // Every row starts with five empty cells; writing to column 5 or beyond throws from at().
        std::vector<std::string> cells = std::vector<std::string>(5);
        bool selected = false;
    };

    // Everything that was called, in order.
    std::vector<std::string> log;
    // Scripted answers; when a queue is empty the dialog is cancelled and a message box answers IDOK.
    std::deque<std::string> folderAnswers;
    // An entry of nullopt scripts a cancel in the middle of a sequence, which an empty queue can
    // only do at its end.
    std::deque<std::optional<std::string>> fileAnswers;
    std::deque<std::optional<std::string>> inputAnswers;
    std::deque<int> messageAnswers;
    // Paths to hand out as they are; no file is created for them.
    std::deque<std::string> tempPaths;
    // Raised by SetSelectedNode, as the tree control raises its selection-changed event (cause 0).
    std::function<void(std::int32_t cause)> onSelectionChanged;
    // Whether the list logs every row call (off keeps big logs small).
    bool logRows = true;

    std::vector<Node> nodes;
    std::vector<Row> rows;
    NodeId selected = kNoNode;
    ListMode mode = ListMode::List;
    bool focused = false;
    std::string statusText;

    // Fills all six service slots with this object. Progress stays null unless the test passes a
    // sink.
    Services Bundle(ProgressSink* progress = nullptr) {
        return Services{*this, *this, *this, *this, *this, *this, progress};
    }

    /// Only the log lines that start with `prefix` ("message", "status", ...).
    std::vector<std::string> Lines(std::string_view prefix) const {
        std::vector<std::string> out;
        // Matches from the start of the line and keeps log order. A bare "list" would select every
        // list call, so add the bar to pin down one kind, as Messages does.
        for (const auto& l : log)
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }
    std::vector<std::string> Messages() const { return Lines("message|"); }
    // Gives the data values of the selected rows, where SelectedRows gives their indices; both
    // follow row order.
    std::vector<std::int32_t> SelectedData() const {
        std::vector<std::int32_t> out;
        for (const auto& r : rows)
            if (r.selected) out.push_back(r.data);
        return out;
    }

    // TreeSink / TreeControl
    void RemoveAllNodes() override {
        log.push_back("tree.clear");
        nodes.clear();
        // The old id would point into an emptied vector. The reset doesn't raise
        // onSelectionChanged.
        selected = kNoNode;
    }
    NodeId AddNode(NodeId parent, std::string_view text, std::int32_t data) override {
        // Adding nodes isn't logged, so tests look at the node vector instead. Nodes are only ever
        // removed all together, which keeps a returned id valid until the tree is cleared.
        nodes.push_back({parent, std::string(text), data});
        return static_cast<NodeId>(nodes.size() - 1);
    }
    void ExpandNode(NodeId node) override {
        log.push_back("tree.expand|" + std::to_string(node));
        // An unknown id throws here, after the call has been logged, whereas NodeData answers 0
        // for one.
        nodes.at(static_cast<std::size_t>(node)).expanded = true;
    }
    std::int32_t NodeCount() const override { return static_cast<std::int32_t>(nodes.size()); }
    std::int32_t NodeData(NodeId node) const override {
        if (node < 0 || node >= NodeCount()) return 0;
        return nodes[static_cast<std::size_t>(node)].data;
    }
    NodeId SelectedNode() const override { return selected; }
    void SetSelectedNode(NodeId node) override {
        log.push_back("tree.select|" + std::to_string(node));
        // Selecting the current node again is logged but raises no event.
        if (node == selected) return;
        // Set before the callback runs, so a handler that asks for SelectedNode gets the new node.
        // It also stops a handler that selects the same node from recursing.
        selected = node;
        if (onSelectionChanged) onSelectionChanged(0);
    }
    void MakeNodeVisible(NodeId node) override { log.push_back("tree.visible|" + std::to_string(node)); }

    // ListSink / ListControl
    void DeleteAllRows() override {
        log.push_back("list.clear");
        // Selection is stored in the rows, so it goes with them.
        rows.clear();
    }
    std::int32_t RowCount() const override { return static_cast<std::int32_t>(rows.size()); }
    std::int32_t AppendRow(std::string_view caption, std::int32_t image, std::int32_t data) override {
        // The switch covers only appends and cell writes; clearing, selecting and scrolling are
        // logged either way.
        if (logRows) log.push_back("list.append|" + std::string(caption) + "|" + std::to_string(data));
        rows.push_back({std::string(caption), image, data});
        return static_cast<std::int32_t>(rows.size() - 1);
    }
    void SetCellText(std::int32_t row, std::int32_t column, std::string_view text) override {
        if (logRows)
            log.push_back("list.cell|" + std::to_string(row) + "|" + std::to_string(column) + "|" + std::string(text));
        // A bad row or column, including a negative one turned into a huge index, throws
        // std::out_of_range.
        rows.at(static_cast<std::size_t>(row)).cells.at(static_cast<std::size_t>(column)) = std::string(text);
    }
    std::int32_t RowData(std::int32_t row) const override { return rows.at(static_cast<std::size_t>(row)).data; }
    std::vector<std::int32_t> SelectedRows() const override {
        std::vector<std::int32_t> out;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].selected) out.push_back(static_cast<std::int32_t>(i));
        return out;
    }
    void SelectRow(std::int32_t row) override {
        log.push_back("list.select|" + std::to_string(row));
        // Adds to the selection and leaves other rows as they are; each one must be deselected by
        // its own call.
        rows.at(static_cast<std::size_t>(row)).selected = true;
    }
    void DeselectRow(std::int32_t row) override {
        log.push_back("list.deselect|" + std::to_string(row));
        rows.at(static_cast<std::size_t>(row)).selected = false;
    }
    void MakeRowVisible(std::int32_t row) override { log.push_back("list.visible|" + std::to_string(row)); }
    ListMode ViewMode() const override { return mode; }
    void SetViewMode(ListMode m) override {
        log.push_back("list.mode|" + std::to_string(static_cast<int>(m)));
        mode = m;
    }
    void SetFocus() override {
        log.push_back("list.focus");
        focused = true;
    }

    // MessageBoxService
    int ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) override {
        // The text goes last, after title and flags, so a bar inside the message can't shift the
        // fields before it.
        log.push_back("message|" + std::string(title) + "|" + std::to_string(flags) + "|" + std::string(text));
        if (messageAnswers.empty()) return IDOK;
        const int a = messageAnswers.front();
        messageAnswers.pop_front();
        return a;
    }
    int ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                            std::string_view detail) override {
        // Takes its answer from the same queue as a plain message and logs the same line. The
        // detail follows on a line of its own, and only when there is one.
        const int answer = ShowMessage(text, title, flags);
        if (!detail.empty()) log.push_back("detail|" + std::string(detail));
        return answer;
    }

    // StatusService
    void SetStatusText(std::string_view text) override {
        log.push_back("status|" + std::string(text));
        statusText = std::string(text);
    }

    // DialogService
    std::string BrowseForFolder(std::string_view title) override {
        log.push_back("folder|" + std::string(title));
        // An empty string stands for a cancelled folder dialog, so this queue needs no optional.
        if (folderAnswers.empty()) return {};
        std::string a = folderAnswers.front();
        folderAnswers.pop_front();
        return a;
    }
    std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) override {
        log.push_back("openfile|" + std::string(title) + "|" + std::string(filter));
        if (fileAnswers.empty()) return std::nullopt;
        auto a = fileAnswers.front();
        fileAnswers.pop_front();
        return a;
    }
    std::optional<std::string> InputText(std::string_view prompt, std::string_view title,
                                         std::string_view initial) override {
        log.push_back("input|" + std::string(prompt) + "|" + std::string(title) + "|" + std::string(initial));
        // Cancel is nullopt, which stays distinct from an empty text that the user confirmed.
        if (inputAnswers.empty()) return std::nullopt;
        auto a = inputAnswers.front();
        inputAnswers.pop_front();
        return a;
    }

    // ShellService
    void ShellOpen(std::string_view target) override { log.push_back("shell|" + std::string(target)); }
    std::string UniqueTempPath() override {
        log.push_back("tempname");
        // With nothing scripted the caller gets an empty path, so a test that needs a usable one
        // must queue it first.
        if (tempPaths.empty()) return {};
        std::string a = tempPaths.front();
        tempPaths.pop_front();
        return a;
    }
};

}  // namespace qm::testing
