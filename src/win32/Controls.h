// The ports over the Win32 controls: the tree view, the virtual list view, the status bar with its
// progress bar, message boxes, the standard dialogs and the shell.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Win32.h"
#include "desktop/ListOrder.h"

namespace qm::win32 {

class Tree final : public TreeControl {
public:
    explicit Tree(const NameEncoding& encoding) : encoding_(encoding) {}
    void Create(HWND parent, HINSTANCE instance, int left, int top, int width, int height);
    HWND Handle() const { return hwnd_; }
    /// The folder picture at the monitor's size of a small icon.
    void SetDpi(UINT dpi);
    /// Node changes made by the program raise no selection handling while this is set.
    bool Quiet() const { return quiet_; }
    /// Whether a selection change comes from SetSelectedNode (not from the user or the control itself).
    bool Selecting() const { return selecting_; }

    void RemoveAllNodes() override;
    NodeId AddNode(NodeId parent, std::string_view text, std::int32_t data) override;
    /// Every node's text decoded again, after the name encoding changed.
    void Redisplay();
    void ExpandNode(NodeId node) override;
    std::int32_t NodeCount() const override { return static_cast<std::int32_t>(nodes_.size()); }
    std::int32_t NodeData(NodeId node) const override;
    NodeId SelectedNode() const override;
    void SetSelectedNode(NodeId node) override;
    void MakeNodeVisible(NodeId node) override;
    /// Opens the in-place editor on `node`'s name showing `text` (UTF-8), selecting the node; false when
    /// the control refused.
    bool EditNode(NodeId node, std::string_view text);
    /// TVN_BEGINLABELEDIT: true lets the editor open, which only EditNode asks for (not a click).
    bool AllowEdit() const { return editAsked_; }
    bool Expanded(NodeId node) const;
    /// The node of a TVN_ENDLABELEDIT's item.
    NodeId NodeOf(HTREEITEM item) const;

private:
    const NameEncoding& encoding_;
    HWND hwnd_ = nullptr;
    bool editAsked_ = false;
    std::vector<HTREEITEM> nodes_;
    std::vector<std::int32_t> data_;
    std::vector<std::string> texts_;  // as the archive holds them
    std::unordered_map<HTREEITEM, NodeId> positions_;
    bool quiet_ = false;
    bool selecting_ = false;
};

/// The file list as a virtual list view: the rows live here, the control asks for the texts it draws, so a
/// million rows cost one vector and no control items.
class List final : public ListControl {
public:
    explicit List(const NameEncoding& encoding) : encoding_(encoding) {}
    void Create(HWND parent, HINSTANCE instance, int left, int top, int width, int height, UINT dpi);
    HWND Handle() const { return hwnd_; }
    /// Column widths and the document picture from `dpi_` to `dpi`.
    void SetDpi(UINT dpi);
    /// A report column's width, whatever the mode.
    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    /// Tells the control how many rows there are; done before anything reads the control, and after each
    /// command.
    void Sync();
    /// LVN_GETDISPINFOW: the text of a row's cell (column 0 in list mode).
    void OnGetDispInfo(NMLVDISPINFOW& info);

    void DeleteAllRows() override;
    std::int32_t RowCount() const override { return static_cast<std::int32_t>(rows_.size()); }
    std::int32_t AppendRow(std::string_view caption, std::int32_t image, std::int32_t data) override;
    void SetCellText(std::int32_t row, std::int32_t column, std::string_view text) override;
    std::int32_t RowData(std::int32_t row) const override;
    std::vector<std::int32_t> SelectedRows() const override;
    void SelectRow(std::int32_t row) override;
    void DeselectRow(std::int32_t row) override;
    void MakeRowVisible(std::int32_t row) override;
    ListMode ViewMode() const override;
    void SetViewMode(ListMode mode) override;
    void SetFocus() override;

    /// What the sort and the filter read of a row, by its data (an item index).
    void SetKeys(std::function<RowKeys(std::int32_t data)> keys) { keys_ = std::move(keys); }
    /// Shows only the rows whose caption contains `utf8`, folded as the search folds; "" shows all.
    void SetFilter(std::string utf8);
    const std::string& Filter() const { return order_.filter; }
    /// Told when the list cleared its filter itself (to show a row that it hid).
    void OnFilterCleared(std::function<void()> f) { filterCleared_ = std::move(f); }
    /// A click on a report column's header: sorts by it, a second click on it reverses; the header shows
    /// the arrow. The order holds through refills; list mode keeps the rows' order.
    void SortBy(int column);
    int SortColumn() const { return order_.column; }
    bool SortDescending() const { return order_.descending; }
    /// The rows the control shows (after the filter).
    std::int32_t ShownCount() const { return static_cast<std::int32_t>(mapped_ ? view_.size() : rows_.size()); }
    /// The rows shown again under the current encoding, filter and order, keeping the selection.
    void Reorder();
    /// Opens the in-place editor on row `row` showing `text` (UTF-8: the name with its type, whatever the
    /// column shows), selecting the row alone; false when the control refused.
    bool EditRow(std::int32_t row, std::string_view text);
    /// LVN_BEGINLABELEDIT: true lets the editor open, which only EditRow asks for (not a click).
    bool AllowEdit() const { return editAsked_; }
    /// The row shown at the top (-1 for none), and a row scrolled to the top.
    std::int32_t TopRow() const;
    void ScrollRowToTop(std::int32_t row);
    /// The row of a control index (LVN_ENDLABELEDIT's item), -1 for none.
    std::int32_t RowOfIndex(int index) const { return RowAt(index); }

private:
    /// The control's index of row `row`, -1 when the filter hides it; and the row at control index `index`.
    int IndexOf(std::int32_t row) const;
    std::int32_t RowAt(int index) const;
    void Rebuild();
    void ShowSortArrow();
    struct Row {
        std::string caption;
        std::array<std::string, 5> cells;
        std::int32_t data = 0;
    };
    const NameEncoding& encoding_;
    HWND hwnd_ = nullptr;
    bool editAsked_ = false;
    std::vector<Row> rows_;
    UINT dpi_ = 96;
    std::size_t shown_ = 0;  // the row count the control was last told
    std::wstring text_;      // the last text handed out, alive until the next request
    std::function<RowKeys(std::int32_t)> keys_;
    ListOrder order_;
    std::function<void()> filterCleared_;
    // While a filter or a sort applies: the control's rows as row indexes, and each row's control index.
    bool mapped_ = false;
    std::vector<std::int32_t> view_;
    std::vector<std::int32_t> indexOf_;
};

/// Status bar part 0, with a progress bar and a Cancel button at its right end while long work runs. It
/// draws what it is given; the desktop layer's long work decides what and how often.
class Status final {
public:
    explicit Status(const NameEncoding& encoding) : encoding_(encoding) {}
    /// `onCancel` runs when the Cancel button is clicked.
    void Create(HWND parent, HINSTANCE instance, std::function<void()> onCancel);
    HWND Handle() const { return hwnd_; }
    HWND CancelButton() const { return cancel_; }
    int Height() const;
    int Width() const;
    /// Part 0 spans the bar; the progress bar and Cancel keep to the right end.
    void Layout();
    void SetDpi(UINT dpi) { dpi_ = dpi; }

    void SetText(std::string_view text);
    /// The bar's own part at its right end (UTF-8): why editing is greyed; "" hides the part.
    void SetReason(std::string_view utf8);
    /// 0..100; -1 hides the bar.
    void SetProgress(int percent);
    void ShowCancel(bool shown);

private:
    static LRESULT CALLBACK Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR self);
    const NameEncoding& encoding_;
    HWND hwnd_ = nullptr;
    HWND progress_ = nullptr;
    HWND cancel_ = nullptr;
    std::function<void()> onCancel_;
    std::wstring shown_;  // part 0's text, so an unchanged text costs no repaint
    std::wstring reason_;
    int percent_ = -1;
    UINT dpi_ = 96;
};

class Messages final : public MessageBoxService {
public:
    explicit Messages(const NameEncoding& encoding) : encoding_(encoding) {}
    void SetOwner(HWND owner) { owner_ = owner; }
    int ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) override;
    /// The text stays the box's exact first line; the cause follows after a blank line.
    int ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                            std::string_view detail) override;

    /// Test hook: told each box's text before it shows.
    void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }
    /// Test hook: a question (Yes / No, OK / Cancel) is answered Yes or OK, and a message OK, without
    /// showing (the trace has their texts).
    void AnswerQuestions(bool yes) { answerYes_ = yes; }

private:
    /// The answer of the test hook to a box of `flags`, 0 when the box is to show.
    int Answer(std::uint32_t flags) const;
    const NameEncoding& encoding_;
    HWND owner_ = nullptr;
    bool answerYes_ = false;
    std::function<void(const std::string&)> trace_;
};

/// Moves `dialog` over the middle of its owner window, kept inside the owner's monitor's work area (the
/// template's DS_CENTER takes the monitor's middle). For the trace: "over the window's middle", or how far
/// off it the dialog's middle stands.
std::string CentreOnOwner(HWND dialog);

class Dialogs final : public DialogService {
public:
    void SetOwner(HWND owner, HINSTANCE instance) {
        owner_ = owner;
        instance_ = instance;
    }
    /// The folder the open dialog starts in; the one last chosen afterwards.
    std::string& OpenFolder() { return openFolder_; }
    /// Test hook: the folder browser answers `folder` without showing.
    void AnswerFolder(std::string folder) { answerFolder_ = std::move(folder); }
    std::string BrowseForFolder(std::string_view title) override;
    std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) override;
    /// The open dialog choosing any number of files; none when cancelled.
    std::vector<std::string> OpenFiles(std::string_view title, std::string_view filter) override;
    /// Test hook: the open dialogs answer `files` (the one-file dialog the first) without showing.
    void AnswerFiles(std::vector<std::string> files) { answerFiles_ = std::move(files); }
    /// Test hook: the input box is answered as cancelled without showing, so that a script never waits.
    void CancelInput(bool cancel) { cancelInput_ = cancel; }
    /// Test hook: told "input focused" once the input box's text field has the keyboard.
    void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }
    std::optional<std::string> InputText(std::string_view prompt, std::string_view title,
                                         std::string_view initial) override;

private:
    HWND owner_ = nullptr;
    HINSTANCE instance_ = nullptr;
    std::string answerFolder_;
    std::vector<std::string> answerFiles_;
    bool cancelInput_ = false;
    std::string openFolder_;
    std::function<void(const std::string&)> trace_;
};

class Shell final : public ShellService {
public:
    /// Test hook: told each target instead of opening it.
    void SetTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }
    void ShellOpen(std::string_view target) override;
    std::string UniqueTempPath() override;

private:
    std::function<void(const std::string&)> trace_;
};

}  // namespace qm::win32
