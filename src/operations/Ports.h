// The GUI services that the commands use, as narrow interfaces over std types. The Qt program
// implements them; tests use a recording fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/GuiPort.h"

namespace qm {

enum class ListMode : std::int32_t { List = 2, Report = 3 };

/// The directory tree, nodes addressed by position (the order of adding, from 0).
class TreeControl : public TreeSink {
public:
    virtual std::int32_t NodeCount() const = 0;
    virtual std::int32_t NodeData(NodeId node) const = 0;
    /// The selected node, kNoNode when none.
    virtual NodeId SelectedNode() const = 0;
    /// Selects a node; may raise the selection-changed event (cause 0) before it returns.
    virtual void SetSelectedNode(NodeId node) = 0;
    virtual void MakeNodeVisible(NodeId node) = 0;
};

/// The file list. Rows are addressed by position from 0.
class ListControl : public ListSink {
public:
    virtual std::int32_t RowCount() const = 0;
    /// Appends a row (image 0) and returns its position.
    virtual std::int32_t AppendRow(std::string_view caption, std::int32_t image, std::int32_t data) = 0;
    virtual void SetCellText(std::int32_t row, std::int32_t column, std::string_view text) = 0;
    virtual std::int32_t RowData(std::int32_t row) const = 0;
    /// Positions of the selected rows, in the list's order.
    virtual std::vector<std::int32_t> SelectedRows() const = 0;
    virtual void SelectRow(std::int32_t row) = 0;
    virtual void DeselectRow(std::int32_t row) = 0;
    virtual void MakeRowVisible(std::int32_t row) = 0;
    virtual ListMode ViewMode() const = 0;
    virtual void SetViewMode(ListMode mode) = 0;
    virtual void SetFocus() = 0;
};

class StatusService {
public:
    virtual ~StatusService() = default;
    /// Sets the text of status bar part 0 (and repaints it at once).
    virtual void SetStatusText(std::string_view text) = 0;
};

class DialogService {
public:
    virtual ~DialogService() = default;
    /// The folder browser: the chosen folder, or "" when cancelled.
    virtual std::string BrowseForFolder(std::string_view title) = 0;
    /// The open-file dialog with a title and a filter of the form "Description|pattern"; nullopt on cancel.
    virtual std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) = 0;
    /// The open-file dialog choosing one or more files; empty when cancelled. This default asks for one.
    virtual std::vector<std::string> OpenFiles(std::string_view title, std::string_view filter) {
        std::optional<std::string> one = OpenFile(title, filter);
        if (!one || one->empty()) return {};
        return {std::move(*one)};
    }
    /// The text input box; nullopt when cancelled.
    virtual std::optional<std::string> InputText(std::string_view prompt, std::string_view title,
                                                 std::string_view initial) = 0;
};

class ShellService {
public:
    virtual ~ShellService() = default;
    /// Opens a document path or a web address with its associated program; the result is not used.
    virtual void ShellOpen(std::string_view target) = 0;
    /// A new unique path in the user's temporary folder, from the platform's temporary-file service
    /// (the service may create a file under it). "" when none could be had.
    virtual std::string UniqueTempPath() = 0;
};

/// All services a front-end offers. Optional progress shows how far long work is.
struct Services {
    TreeControl& tree;
    ListControl& list;
    MessageBoxService& messages;
    StatusService& status;
    DialogService& dialogs;
    ShellService& shell;
    ProgressSink* progress = nullptr;
};

// Each command family takes only the services it uses; each is made from the whole bundle.

/// The tree and list commands: selection, filling, view mode.
struct BrowseServices {
    BrowseServices(const Services& s) : tree(s.tree), list(s.list), status(s.status) {}  // NOLINT: implicit
    TreeControl& tree;
    ListControl& list;
    StatusService& status;
};

/// The name search: it selects what it finds as the tree and list commands do.
struct SearchServices : BrowseServices {
    SearchServices(const Services& s) : BrowseServices(s), messages(s.messages), dialogs(s.dialogs) {}  // NOLINT
    MessageBoxService& messages;
    DialogService& dialogs;
};

/// Extraction: the rows or node to extract, the folder browser, messages, status and progress.
struct ExtractServices {
    ExtractServices(const Services& s)  // NOLINT: implicit
        : tree(s.tree),
          list(s.list),
          messages(s.messages),
          status(s.status),
          dialogs(s.dialogs),
          progress(s.progress) {}
    TreeControl& tree;
    ListControl& list;
    MessageBoxService& messages;
    StatusService& status;
    DialogService& dialogs;
    ProgressSink* progress;
};

/// Replacement: the selected row, the open-file dialog and the result's message.
struct ReplaceServices {
    ReplaceServices(const Services& s) : list(s.list), messages(s.messages), dialogs(s.dialogs) {}  // NOLINT
    ListControl& list;
    MessageBoxService& messages;
    DialogService& dialogs;
};

/// Opening an item: the selected row and the shell.
struct OpenServices {
    OpenServices(const Services& s) : list(s.list), shell(s.shell) {}  // NOLINT: implicit
    ListControl& list;
    ShellService& shell;
};

}  // namespace qm
