/*
 * Wraps the Win32 tree view, list view, status bar, message boxes, dialogs and shell calls behind
 * classes that speak of the program's own node and row numbers. The tree keeps vectors parallel to
 * its nodes and a map back from the control's handles. The list owns its rows, and the control
 * asks for them through OnGetDispInfo; appended rows reach it at the next Sync, which the
 * selecting, scrolling and editing methods run first. Names go through Display with encoding_,
 * UTF-8 texts through Wide. Boxes and dialogs return a preset answer, when one is set, without
 * opening a window.
 */
#include "Controls.h"

#include <algorithm>
#include <cstdlib>

#include "FileLists.h"
#include "base/Texts.h"
#include "desktop/Captions.h"
#include "operations/OpenItem.h"
#include "platform/Platform.h"
#include "resource.h"

namespace qm::win32 {

namespace {

// One picture drawn with GDI on a 16 x 16 grid, stretched to `size`: a yellow folder or a small document.
HIMAGELIST MakeImageList(bool folder, int size) {
    // The caller owns the returned list; when it later replaces the list in a control,
    // ReplaceImageList destroys the old one.
    HIMAGELIST list = ImageList_Create(size, size, ILC_COLOR24 | ILC_MASK, 1, 1);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 16, 16);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT all{0, 0, 16, 16};
    HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
    // Whatever stays magenta becomes transparent in ImageList_AddMasked below, so the picture
    // itself must not use this colour.
    FillRect(dc, &all, magenta);
    HPEN pen = CreatePen(PS_SOLID, 1, folder ? RGB(160, 120, 0) : RGB(90, 90, 90));
    HGDIOBJ oldPen = SelectObject(dc, pen);
    HBRUSH fill = CreateSolidBrush(folder ? RGB(255, 205, 60) : RGB(255, 255, 255));
    HGDIOBJ oldBrush = SelectObject(dc, fill);
    if (folder) {
        Rectangle(dc, 1, 3, 8, 6);
        Rectangle(dc, 1, 5, 15, 14);
    } else {
        const POINT page[] = {{3, 1}, {10, 1}, {13, 4}, {13, 15}, {3, 15}};
        Polygon(dc, page, 5);
        MoveToEx(dc, 5, 7, nullptr);
        LineTo(dc, 11, 7);
        MoveToEx(dc, 5, 10, nullptr);
        LineTo(dc, 11, 10);
    }
    // Pen and brush leave the device context here because GDI objects must not be deleted while
    // they are selected.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    if (size != 16) {
        HDC scaled = CreateCompatibleDC(screen);
        HBITMAP big = CreateCompatibleBitmap(screen, size, size);
        HGDIOBJ oldBig = SelectObject(scaled, big);
        SetStretchBltMode(scaled, COLORONCOLOR);  // no blending, so the mask colour stays exact
        StretchBlt(scaled, 0, 0, size, size, dc, 0, 0, 16, 16, SRCCOPY);
        SelectObject(scaled, oldBig);
        DeleteDC(scaled);
        // The small bitmap is deselected and freed, and the stretched one takes its place, so the
        // code below handles one bitmap whatever the size.
        SelectObject(dc, old);
        DeleteObject(bitmap);
        bitmap = big;
    } else {
        SelectObject(dc, old);
    }
    // The list takes its own copy of the pixels, so the bitmap can be deleted right after. It must
    // not be selected in a device context at this point, which both branches above see to.
    ImageList_AddMasked(list, bitmap, RGB(255, 0, 255));
    DeleteObject(fill);
    DeleteObject(pen);
    DeleteObject(magenta);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return list;
}

// At 96 DPI.
constexpr int kColumnWidths[5] = {200, 50, 60, 70, 60};

// Replaces a control's image list, deleting the one it had.
void ReplaceImageList(HIMAGELIST old) {
    // Takes what the set-image-list macros return, so the control already holds the new list when
    // the old one goes. It is null the first time.
    if (old) ImageList_Destroy(old);
}
// The order is that of Row's cells: column c shows cells[c].
const char* const kColumnCaptions[5] = {text::kColumnFileName, text::kColumnType, text::kColumnPos, text::kColumnSize,
                                        text::kColumnVolume};

}  // namespace

// ---- Tree ----

// Both controls have the label editor's style, without which they refuse to open it; TVN_ and
// LVN_BEGINLABELEDIT let it open only when the program asked (F2 or the menu), never on a click.
void Tree::Create(HWND parent, HINSTANCE instance, int left, int top, int width, int height) {
    hwnd_ = CreateWindowExW(WS_EX_CLIENTEDGE, WC_TREEVIEWW, L"",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT |
                                TVS_SHOWSELALWAYS | TVS_EDITLABELS,
                            left, top, width, height, parent, nullptr, instance, nullptr);
    TreeView_SetTextColor(hwnd_, RGB(0, 0, 0));
    TreeView_SetBkColor(hwnd_, RGB(255, 255, 255));
}

void Tree::SetDpi(UINT dpi) {
    // Create gives the tree no pictures, so they appear only once this has been called.
    ReplaceImageList(
        TreeView_SetImageList(hwnd_, MakeImageList(true, GetSystemMetricsForDpi(SM_CXSMICON, dpi)), TVSIL_NORMAL));
}

// The four containers are cleared together because they share one numbering; the next node added
// is number 0 again. quiet_ is set while the control sends its notifications about the deletion.
void Tree::RemoveAllNodes() {
    quiet_ = true;
    TreeView_DeleteAllItems(hwnd_);
    quiet_ = false;
    nodes_.clear();
    data_.clear();
    texts_.clear();
    positions_.clear();
}

// Nodes are numbered in the order they are added: after three nodes the next is 3. A parent must
// therefore be added before its children, and a parent number out of range puts the node at the
// root.
NodeId Tree::AddNode(NodeId parent, std::string_view text, std::int32_t data) {
    std::wstring wide = Display(encoding_, text);
    TVINSERTSTRUCTW insert{};
    insert.hParent = parent >= 0 && parent < NodeCount() ? nodes_[static_cast<std::size_t>(parent)] : TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
    insert.item.pszText = wide.data();
    insert.item.iImage = 0;
    insert.item.iSelectedImage = 0;
    insert.item.lParam = data;
    quiet_ = true;
    HTREEITEM item = TreeView_InsertItem(hwnd_, &insert);
    quiet_ = false;
    const auto position = static_cast<NodeId>(nodes_.size());
    nodes_.push_back(item);
    data_.push_back(data);
    // The undecoded text is kept so that Redisplay can decode it again.
    texts_.emplace_back(text);
    positions_[item] = position;
    return position;
}

// Decodes each kept text again with the present encoding_. Only the text of an item is set, so
// selection, expansion and node numbers stay as they were.
void Tree::Redisplay() {
    quiet_ = true;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        std::wstring wide = Display(encoding_, texts_[i]);
        TVITEMW item{};
        item.mask = TVIF_TEXT;
        item.hItem = nodes_[i];
        item.pszText = wide.data();
        TreeView_SetItem(hwnd_, &item);
    }
    quiet_ = false;
}

void Tree::ExpandNode(NodeId node) {
    if (node >= 0 && node < NodeCount()) TreeView_Expand(hwnd_, nodes_[static_cast<std::size_t>(node)], TVE_EXPAND);
}

std::int32_t Tree::NodeData(NodeId node) const {
    // A number out of range gives 0, which a caller cannot tell from a stored 0.
    return node >= 0 && node < NodeCount() ? data_[static_cast<std::size_t>(node)] : 0;
}

NodeId Tree::SelectedNode() const {
    // With nothing selected the handle is null, which is not in the map, so the answer is kNoNode.
    HTREEITEM item = TreeView_GetSelection(hwnd_);
    const auto found = positions_.find(item);
    return found == positions_.end() ? kNoNode : found->second;
}

void Tree::SetSelectedNode(NodeId node) {
    // Raises TVN_SELCHANGED with cause 0 before it returns.
    const bool was = selecting_;
    // The earlier value is put back, not plain false, so a call nested inside a selection handler
    // leaves the outer call's mark standing. A node out of range passes null, which clears the
    // selection.
    selecting_ = true;
    TreeView_SelectItem(hwnd_, node >= 0 && node < NodeCount() ? nodes_[static_cast<std::size_t>(node)] : nullptr);
    selecting_ = was;
}

void Tree::MakeNodeVisible(NodeId node) {
    if (node >= 0 && node < NodeCount()) TreeView_EnsureVisible(hwnd_, nodes_[static_cast<std::size_t>(node)]);
}

bool Tree::EditNode(NodeId node, std::string_view text) {
    if (node < 0 || node >= NodeCount()) return false;
    ::SetFocus(hwnd_);
    TreeView_SelectItem(hwnd_, nodes_[static_cast<std::size_t>(node)]);
    // The control sends TVN_BEGINLABELEDIT from inside TreeView_EditLabel, so the flag needs to be
    // up only for that call. Left up, it would let a later click open the editor.
    editAsked_ = true;
    const HWND editor = TreeView_EditLabel(hwnd_, nodes_[static_cast<std::size_t>(node)]);
    editAsked_ = false;
    if (!editor) return false;
    // The editor opens with the node's label; the caller's text replaces it and is selected whole,
    // so typing overwrites it.
    SetWindowTextW(editor, Wide(text).c_str());
    SendMessageW(editor, EM_SETSEL, 0, -1);
    return true;
}

bool Tree::Expanded(NodeId node) const {
    if (node < 0 || node >= NodeCount()) return false;
    return (TreeView_GetItemState(hwnd_, nodes_[static_cast<std::size_t>(node)], TVIS_EXPANDED) & TVIS_EXPANDED) != 0;
}

// Turns a handle, such as one from a notification, back into a node number; an unknown handle
// gives kNoNode.
NodeId Tree::NodeOf(HTREEITEM item) const {
    const auto found = positions_.find(item);
    return found == positions_.end() ? kNoNode : found->second;
}

// ---- List ----

void List::Create(HWND parent, HINSTANCE instance, int left, int top, int width, int height, UINT dpi) {
    dpi_ = dpi;
    // LVS_OWNERDATA makes the control keep a row count and no rows: each text it draws is asked
    // for through OnGetDispInfo.
    hwnd_ = CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_LIST | LVS_OWNERDATA | LVS_SHOWSELALWAYS | LVS_EDITLABELS, left, top,
        width, height, parent, nullptr, instance, nullptr);
    ListView_SetExtendedListViewStyle(hwnd_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    ListView_SetImageList(hwnd_, MakeImageList(false, GetSystemMetricsForDpi(SM_CXSMICON, dpi)), LVSIL_SMALL);
    ListView_SetTextColor(hwnd_, RGB(0, 0, 0));
    ListView_SetTextBkColor(hwnd_, RGB(255, 255, 255));
    ListView_SetBkColor(hwnd_, RGB(255, 255, 255));
    // The columns are made at once, though the control starts in list mode, where they do not
    // show. Their index, subitem and cell number are the same.
    for (int c = 0; c < 5; ++c) {
        std::wstring caption = Wide(kColumnCaptions[c]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = caption.data();
        column.cx = Scale(kColumnWidths[c], dpi);
        column.iSubItem = c;
        ListView_InsertColumn(hwnd_, c, &column);
    }
}

// Through the column itself: LVM_GETCOLUMNWIDTH and LVM_SETCOLUMNWIDTH mean the list mode's one width while
// the list is in that mode.
int List::ColumnWidth(int column) const {
    LVCOLUMNW info{};
    info.mask = LVCF_WIDTH;
    // A column the control does not have gives 0.
    return ListView_GetColumn(hwnd_, column, &info) ? info.cx : 0;
}

void List::SetColumnWidth(int column, int width) {
    LVCOLUMNW info{};
    info.mask = LVCF_WIDTH;
    info.cx = width;
    ListView_SetColumn(hwnd_, column, &info);
}

void List::SetDpi(UINT dpi) {
    if (dpi == dpi_) return;
    // The user's own widths keep their share: scaled as the designed ones are.
    for (int c = 0; c < 5; ++c)
        ListView_SetColumnWidth(
            hwnd_, c, MulDiv(ListView_GetColumnWidth(hwnd_, c), static_cast<int>(dpi), static_cast<int>(dpi_)));
    ReplaceImageList(
        ListView_SetImageList(hwnd_, MakeImageList(false, GetSystemMetricsForDpi(SM_CXSMICON, dpi)), LVSIL_SMALL));
    dpi_ = dpi;
}

void List::Sync() {
    // Only the counts are compared, so 500 appended rows cost one update at the next call, and a
    // changed text is not noticed here: SetCellText redraws that itself. DeleteAllRows sets shown_
    // to 0, so a refill with the same number of rows is still seen.
    if (shown_ == rows_.size()) return;
    shown_ = rows_.size();
    Rebuild();
    // LVSICF_NOSCROLL keeps the scroll position when the count changes.
    ListView_SetItemCountEx(hwnd_, ShownCount(), LVSICF_NOSCROLL);
}

void List::OnGetDispInfo(NMLVDISPINFOW& info) {
    LVITEMW& item = info.item;
    // The control counts the positions it shows, which a filter or an order can make differ from
    // row numbers; RowAt translates. A position without a row leaves the request unanswered.
    const std::int32_t at = RowAt(item.iItem);
    if (at < 0) return;
    const Row& row = rows_[static_cast<std::size_t>(at)];
    if (item.mask & LVIF_TEXT) {
        // List mode shows the whole caption, report mode the cell of the column, its first column
        // included. In report mode subitem 3 gives cells[3], and a subitem outside 0 to 4 falls
        // back to the caption.
        const bool report = ViewMode() == ListMode::Report;
        const std::string& text = item.iSubItem == 0 && !report ? row.caption
                                  : item.iSubItem >= 0 && item.iSubItem < 5
                                      ? row.cells[static_cast<std::size_t>(item.iSubItem)]
                                      : row.caption;
        text_ = Display(encoding_, text);
        // cchTextMax counts the closing zero: with 260 at most 259 characters are copied. A longer
        // text is cut.
        if (item.cchTextMax > 0) {
            const auto n = std::min<std::size_t>(text_.size(), static_cast<std::size_t>(item.cchTextMax - 1));
            std::copy_n(text_.data(), n, item.pszText);
            item.pszText[n] = L'\0';
        }
    }
    if (item.mask & LVIF_IMAGE) item.iImage = 0;
    if (item.mask & LVIF_PARAM) item.lParam = row.data;
}

// shown_ must return to 0 with the rows, or Sync could take a new fill for one already shown. The
// filter in order_ stays and outlives the rows.
void List::DeleteAllRows() {
    rows_.clear();
    shown_ = 0;
    view_.clear();
    indexOf_.clear();
    ListView_DeleteAllItems(hwnd_);
}

// The control is not told here; that waits for Sync. The number returned is the row's place in
// rows_, and its cells are empty until SetCellText fills them.
std::int32_t List::AppendRow(std::string_view caption, std::int32_t, std::int32_t data) {
    rows_.push_back(Row{std::string(caption), {}, data});
    return static_cast<std::int32_t>(rows_.size() - 1);
}

void List::SetCellText(std::int32_t row, std::int32_t column, std::string_view text) {
    if (row < 0 || row >= RowCount() || column < 0 || column >= 5) return;
    rows_[static_cast<std::size_t>(row)].cells[static_cast<std::size_t>(column)] = std::string(text);
    // A row the control shows already is drawn again; a fill's rows are drawn once the control is told of them.
    if (static_cast<std::size_t>(row) < shown_)
        if (const int index = IndexOf(row); index >= 0) ListView_RedrawItems(hwnd_, index, index);
}

std::int32_t List::RowData(std::int32_t row) const {
    return row >= 0 && row < RowCount() ? rows_[static_cast<std::size_t>(row)].data : 0;
}

std::vector<std::int32_t> List::SelectedRows() const {
    std::vector<std::int32_t> out;
    // The search begins after the index it is given, so -1 includes position 0 and passing i moves
    // on.
    for (int i = ListView_GetNextItem(hwnd_, -1, LVNI_SELECTED); i >= 0 && i < ShownCount();
         i = ListView_GetNextItem(hwnd_, i, LVNI_SELECTED))
        out.push_back(RowAt(i));
    // If positions 0 and 1 show rows 7 and 2, the result is 2, 7.
    if (mapped_) std::sort(out.begin(), out.end());  // in the rows' order, as the commands take them
    return out;
}

void List::SelectRow(std::int32_t row) {
    // The control must know the row before its state can be set. The row is added to the
    // selection; others stay selected.
    Sync();
    // A row that the filter hides is shown by clearing the filter: the search's match must be seen.
    if (IndexOf(row) < 0 && !order_.filter.empty()) {
        // The callback lets the owner learn that the filter went without its asking.
        SetFilter("");
        if (filterCleared_) filterCleared_();
    }
    if (IndexOf(row) < 0) return;  // -1 would select every row
    ListView_SetItemState(hwnd_, IndexOf(row), LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void List::DeselectRow(std::int32_t row) {
    Sync();
    // Clears the selected state alone; the focus stays where it is. A row hidden by the filter is
    // left alone, and the filter stays.
    if (IndexOf(row) >= 0) ListView_SetItemState(hwnd_, IndexOf(row), 0, LVIS_SELECTED);
}

void List::MakeRowVisible(std::int32_t row) {
    Sync();
    if (IndexOf(row) >= 0) ListView_EnsureVisible(hwnd_, IndexOf(row), FALSE);
}

ListMode List::ViewMode() const {
    // Read from the window's style, so there is no second record of the mode that could disagree
    // with the control.
    return (GetWindowLongPtrW(hwnd_, GWL_STYLE) & LVS_TYPEMASK) == LVS_REPORT ? ListMode::Report : ListMode::List;
}

void List::SetViewMode(ListMode mode) {
    // The modes are values of one field, not separate flags: LVS_REPORT is 1 and LVS_LIST is 3.
    // Without clearing the field first, going from list to report would give 3 | 1 = 3, still list
    // mode.
    const LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE) & ~static_cast<LONG_PTR>(LVS_TYPEMASK);
    SetWindowLongPtrW(hwnd_, GWL_STYLE, style | (mode == ListMode::Report ? LVS_REPORT : LVS_LIST));
    Reorder();  // list mode keeps the rows' order
    InvalidateRect(hwnd_, nullptr, TRUE);
}

void List::SetFocus() { ::SetFocus(hwnd_); }

std::int32_t List::TopRow() const {
    const int top = ListView_GetTopIndex(hwnd_);
    // An empty list gives -1.
    return top >= 0 && top < ShownCount() ? RowAt(top) : -1;
}

void List::ScrollRowToTop(std::int32_t row) {
    Sync();
    const int index = IndexOf(row);
    if (index < 0) return;
    if (ViewMode() == ListMode::Report) {
        // By whole rows from the row at the top now.
        RECT item{};
        // The message reads from left which rectangle is wanted, then overwrites the structure
        // with it.
        item.left = LVIR_BOUNDS;
        // Report mode scrolls by pixels and its rows are equally high, so row 0 serves as the
        // measure. With position 10 on top, position 25 wanted and rows of 17 pixels, the distance
        // is 15 * 17 = 255. A negative distance scrolls up.
        if (SendMessageW(hwnd_, LVM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&item)) && item.bottom > item.top)
            ListView_Scroll(hwnd_, 0, (index - ListView_GetTopIndex(hwnd_)) * (item.bottom - item.top));
    } else {
        // In list mode the row is only brought into view, not to the top.
        ListView_EnsureVisible(hwnd_, index, FALSE);
    }
}

bool List::EditRow(std::int32_t row, std::string_view text) {
    Sync();
    const int index = IndexOf(row);
    // Unlike SelectRow, this does not clear the filter: a hidden row gives false.
    if (index < 0) return false;
    ::SetFocus(hwnd_);
    // Index -1 means every item, so the edited row ends up as the only one selected.
    ListView_SetItemState(hwnd_, -1, 0, LVIS_SELECTED);
    ListView_SetItemState(hwnd_, index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    ListView_EnsureVisible(hwnd_, index, FALSE);
    // Raised for this one call, as in Tree::EditNode, so that LVN_BEGINLABELEDIT lets the editor
    // open.
    editAsked_ = true;
    const HWND editor = ListView_EditLabel(hwnd_, index);
    editAsked_ = false;
    if (!editor) return false;
    // The table's first column shows the name alone: the editor holds the type too.
    SetWindowTextW(editor, Wide(text).c_str());
    SendMessageW(editor, EM_SETSEL, 0, -1);
    return true;
}

// ---- Status ----

void Status::Create(HWND parent, HINSTANCE instance, std::function<void()> onCancel) {
    onCancel_ = std::move(onCancel);
    hwnd_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 181, 374, 20, parent,
                            nullptr, instance, nullptr);
    // The progress bar and the button are children of the status bar, made hidden and without
    // size: Layout places them, SetProgress and ShowCancel show them.
    progress_ =
        CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, hwnd_, nullptr, instance, nullptr);
    SendMessageW(progress_, PBM_SETRANGE32, 0, 100);
    cancel_ = CreateWindowExW(0, WC_BUTTONW, Wide(text::kCancelButton).c_str(), WS_CHILD | BS_PUSHBUTTON, 0, 0, 0, 0,
                              hwnd_, nullptr, instance, nullptr);
    // A button reports its click to its parent, here the status bar, so the bar is subclassed to
    // hear it. The bar keeps this pointer, so the object must stay at its address while the bar
    // takes messages.
    SetWindowSubclass(hwnd_, Subclass, 1, reinterpret_cast<DWORD_PTR>(this));
}

LRESULT CALLBACK Status::Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR self) {
    auto* status = reinterpret_cast<Status*>(self);
    // Only a click of the Cancel button is consumed; other messages go on to the bar's own
    // procedure.
    if (message == WM_COMMAND && reinterpret_cast<HWND>(lParam) == status->cancel_ && HIWORD(wParam) == BN_CLICKED) {
        if (status->onCancel_) status->onCancel_();
        return 0;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

int Status::Height() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return r.bottom - r.top;
}

int Status::Width() const {
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return r.right - r.left;
}

void Status::Layout() {
    SendMessageW(hwnd_, WM_SIZE, 0, 0);  // the bar docks itself along the bottom
    // The reason's part as wide as its text, at the right end; part 0 takes the rest.
    int reasonWidth = 0;
    if (!reason_.empty()) {
        HDC dc = GetDC(hwnd_);
        // The text is measured in the bar's own font; a new device context would otherwise measure
        // it in a different one.
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(hwnd_, WM_GETFONT, 0, 0)));
        SIZE extent{};
        GetTextExtentPoint32W(dc, reason_.c_str(), static_cast<int>(reason_.size()), &extent);
        SelectObject(dc, old);
        ReleaseDC(hwnd_, dc);
        // However long the reason is, it takes at most half the bar.
        reasonWidth = std::min<int>(extent.cx + Scale(32, dpi_), Width() / 2);
    }
    // Each entry is a part's right edge, and -1 means the end of the bar. With a width of 800 and
    // a reason of 152, part 0 ends at 648 and part 1 fills the rest.
    int parts[2] = {Width() - reasonWidth, -1};
    SendMessageW(hwnd_, SB_SETPARTS, reason_.empty() ? 1 : 2, reinterpret_cast<LPARAM>(parts));
    // Sent after the parts are set, since part 1 must exist to take a text.
    if (!reason_.empty()) SendMessageW(hwnd_, SB_SETTEXTW, 1, reinterpret_cast<LPARAM>(reason_.c_str()));
    RECT r{};
    GetClientRect(hwnd_, &r);
    r.right -= reasonWidth;
    const int margin = Scale(2, dpi_);
    // Without a reason, button and progress bar sit at the right end and must leave the sizing
    // grip free; with one, its part lies between.
    const int grip = reasonWidth > 0 ? 0 : Scale(20, dpi_);
    // Both shrink with a narrow window: when r.right is 200, the button gets at most 50 and the
    // progress bar at most 66.
    const int button = std::min<int>(Scale(70, dpi_), r.right / 4);
    const int bar = std::min<int>(Scale(160, dpi_), r.right / 3);
    const int height = r.bottom - 2 * margin;
    MoveWindow(cancel_, r.right - grip - button, margin, button, height, TRUE);
    MoveWindow(progress_, r.right - grip - button - margin - bar, margin + 1, bar, height - 2, TRUE);
    // Child windows do not inherit the bar's font, so it is handed on at each layout.
    SendMessageW(cancel_, WM_SETFONT, SendMessageW(hwnd_, WM_GETFONT, 0, 0), TRUE);
}

void Status::SetText(std::string_view text) {
    std::wstring wide = Display(encoding_, text);
    // Compared after decoding, so the same bytes are sent again if another encoding_ makes them
    // read differently. An unchanged text causes no redraw.
    if (wide == shown_) return;
    shown_ = std::move(wide);
    SendMessageW(hwnd_, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(shown_.c_str()));
}

void Status::SetReason(std::string_view utf8) {
    std::wstring wide = Wide(utf8);
    if (wide == reason_) return;
    reason_ = std::move(wide);
    // The reason's width decides where everything else stands, so a change lays the whole bar out
    // again; an empty one removes its part.
    Layout();
}

void Status::SetProgress(int percent) {
    if (percent == percent_) return;
    if (percent >= 0) SendMessageW(progress_, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    // A negative percent hides the progress bar. The window is touched only when the sign changes:
    // -1 to 0 shows it, 0 to 40 just moves it.
    if ((percent < 0) != (percent_ < 0)) ShowWindow(progress_, percent < 0 ? SW_HIDE : SW_SHOWNA);
    percent_ = percent;
}

void Status::ShowCancel(bool shown) { ShowWindow(cancel_, shown ? SW_SHOWNA : SW_HIDE); }

// ---- Message boxes ----

int Messages::Answer(std::uint32_t flags) const {
    // 0 means that no answer is given and the box must be shown; it is not the identifier of any
    // button.
    if (!answerYes_) return 0;
    switch (flags & MB_TYPEMASK) {
        case MB_YESNO:
        case MB_YESNOCANCEL:
            return IDYES;
        case MB_OKCANCEL:
        case MB_OK:
            return IDOK;
        default:
            return 0;
    }
}

int Messages::ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) {
    // Traced before the preset answer is looked at, so boxes that never appear are recorded too.
    if (trace_) trace_(encoding_.ToUtf8(text));
    if (const int answer = Answer(flags)) return answer;
    return MessageBoxW(owner_, Display(encoding_, text).c_str(), Display(encoding_, title).c_str(), flags);
}

int Messages::ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                                  std::string_view detail) {
    if (detail.empty()) return ShowMessage(text, title, flags);
    // The trace gets the main text alone, without the detail.
    if (trace_) trace_(encoding_.ToUtf8(text));
    if (const int answer = Answer(flags)) return answer;
    // A cause is the system's own text or a path, never an archive name: shown by the default rule.
    const std::wstring body = Display(encoding_, text) + L"\r\n\r\n" + Display(NameEncoding(), detail);
    return MessageBoxW(owner_, body.c_str(), Display(encoding_, title).c_str(), flags);
}

// ---- Dialogs ----

std::string Dialogs::BrowseForFolder(std::string_view title) {
    if (!answerFolder_.empty()) return answerFolder_;
    const std::wstring wideTitle = Wide(title);
    BROWSEINFOW info{};
    info.hwndOwner = owner_;
    info.lpszTitle = wideTitle.c_str();
    info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
    PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
    // A null result, as on Cancel, becomes an empty path, which callers must take as no folder.
    if (!chosen) return {};
    // Room for paths longer than MAX_PATH; the size is passed along, and the text is cut at its
    // closing zero below.
    std::wstring path(32768, L'\0');
    const bool ok = SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
    // The shell allocated the item list and leaves it to the caller to free, also when the
    // conversion fails.
    CoTaskMemFree(chosen);
    if (!ok) return {};
    path.resize(wcslen(path.c_str()));
    return Utf8(path);
}

std::vector<std::string> Dialogs::OpenFiles(std::string_view title, std::string_view filter) {
    if (!answerFiles_.empty()) return answerFiles_;
    std::wstring filters = Wide(filter);
    // The dialog wants zero-ended pairs with an extra zero after the last: "Text|*.txt" becomes
    // "Text", "*.txt" and an empty string. This is done on the wide copy, whose length is kept
    // apart from its zeros.
    std::replace(filters.begin(), filters.end(), L'|', L'\0');
    filters.append(2, L'\0');
    const std::wstring wideTitle = Wide(title);
    const std::wstring folder = Wide(openFolder_);
    // A folder and its chosen names, each ended by a zero: room for many.
    std::wstring answer(1 << 20, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = answer.data();
    dialog.nMaxFile = static_cast<DWORD>(answer.size());
    dialog.lpstrTitle = wideTitle.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY |
                   OFN_NOCHANGEDIR;
    if (!GetOpenFileNameW(&dialog)) return {};
    // The buffer is passed uncut, because with several files chosen the names follow the folder
    // after its first zero.
    std::vector<std::string> files = SplitMultiSelect(answer.c_str());
    if (!files.empty()) {
        // Files chosen together share a folder, so the first one tells where the next dialog
        // starts. OpenFile uses and updates the same folder.
        const std::wstring first = Wide(files.front());
        if (const std::size_t slash = first.find_last_of(L"\\/"); slash != std::wstring::npos)
            openFolder_ = Utf8(first.substr(0, slash));
    }
    return files;
}

std::optional<std::string> Dialogs::OpenFile(std::string_view title, std::string_view filter) {
    if (!answerFiles_.empty()) return answerFiles_.front();
    // "Description|pattern|..." becomes the dialog's pairs of zero-ended texts.
    std::wstring filters = Wide(filter);
    std::replace(filters.begin(), filters.end(), L'|', L'\0');
    filters.append(2, L'\0');
    const std::wstring wideTitle = Wide(title);
    const std::wstring folder = Wide(openFolder_);
    std::wstring file(32768, L'\0');
    OPENFILENAMEW dialog{};
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner_;
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = wideTitle.c_str();
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&dialog)) return std::nullopt;
    // One file only, so the text ends at the first zero.
    file.resize(wcslen(file.c_str()));
    if (const std::size_t slash = file.find_last_of(L"\\/"); slash != std::wstring::npos)
        openFolder_ = Utf8(file.substr(0, slash));
    return Utf8(file);
}

// Moves the dialog and returns a sentence on where it ended up. An owner from 100 to 900 and a
// dialog 300 wide give x = 100 + (800 - 300) / 2 = 350.
std::string CentreOnOwner(HWND dialog) {
    HWND owner = GetWindow(dialog, GW_OWNER);
    RECT o{}, d{};
    if (!owner || !GetWindowRect(owner, &o) || !GetWindowRect(dialog, &d)) return "without an owner";
    const int width = d.right - d.left, height = d.bottom - d.top;
    int x = o.left + (o.right - o.left - width) / 2, y = o.top + (o.bottom - o.top - height) / 2;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    if (GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor)) {
        const RECT& work = monitor.rcWork;
        // The left and top limits are applied last, so a dialog larger than the work area keeps
        // its upper left corner visible.
        x = std::max(static_cast<int>(work.left), std::min(x, static_cast<int>(work.right) - width));
        y = std::max(static_cast<int>(work.top), std::min(y, static_cast<int>(work.bottom) - height));
    }
    SetWindowPos(dialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Read again so that the report tells the real position, not the requested one. Halving whole
    // numbers can shift a middle by one, hence the tolerance of 1 below.
    GetWindowRect(dialog, &d);
    const int dx = (d.left + d.right) / 2 - (o.left + o.right) / 2,
              dy = (d.top + d.bottom) / 2 - (o.top + o.bottom) / 2;
    if (std::abs(dx) <= 1 && std::abs(dy) <= 1) return "over the window's middle";
    return "off the window's middle by " + std::to_string(dx) + "," + std::to_string(dy);
}

namespace {

// Lives on the stack of InputText, which the modal dialog outlasts at no time, so the window may
// hold a bare pointer to it.
struct InputBox {
    std::wstring prompt;
    std::wstring title;
    std::wstring text;
    const std::function<void(const std::string&)>* trace = nullptr;
};

INT_PTR CALLBACK InputBoxProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null until WM_INITDIALOG has stored the pointer, so code for earlier messages must not touch
    // box.
    auto* box = reinterpret_cast<InputBox*>(GetWindowLongPtrW(dialog, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            box = reinterpret_cast<InputBox*>(lParam);
            SetWindowLongPtrW(dialog, DWLP_USER, lParam);
            SetWindowTextW(dialog, box->title.c_str());
            SetDlgItemTextW(dialog, IDC_INPUT_PROMPT, box->prompt.c_str());
            SetDlgItemTextW(dialog, IDC_INPUT_TEXT, box->text.c_str());
            if (const std::string placed = CentreOnOwner(dialog); box->trace && *box->trace)
                (*box->trace)("input placed " + placed);
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDC_INPUT_TEXT && HIWORD(wParam) == EN_SETFOCUS && box->trace && *box->trace)
                (*box->trace)("input focused");
            if (LOWORD(wParam) == IDOK) {
                HWND edit = GetDlgItem(dialog, IDC_INPUT_TEXT);
                // One more than the length, for the closing zero that GetWindowTextW writes; the
                // resize below drops it again.
                std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(edit)) + 1, L'\0');
                GetWindowTextW(edit, text.data(), static_cast<int>(text.size()));
                text.resize(wcslen(text.c_str()));
                // Only OK writes the text back; Cancel leaves box as it was.
                box->text = std::move(text);
                EndDialog(dialog, IDOK);
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

}  // namespace

std::optional<std::string> Dialogs::InputText(std::string_view prompt, std::string_view title,
                                              std::string_view initial) {
    if (cancelInput_) return std::nullopt;
    InputBox box{Wide(prompt), Wide(title), Wide(initial), &trace_};
    // Any result but IDOK gives nullopt, a dialog that could not be opened included. OK on an
    // empty field gives an empty string, which is an answer.
    if (DialogBoxParamW(instance_, MAKEINTRESOURCEW(IDD_INPUT), owner_, InputBoxProc, reinterpret_cast<LPARAM>(&box)) !=
        IDOK)
        return std::nullopt;
    return Utf8(box.text);
}

// ---- Shell ----

void Shell::ShellOpen(std::string_view target) {
    // With a trace set the target is only reported and nothing is opened.
    if (trace_) return trace_(std::string(target));
    (void)ShellExecuteW(nullptr, L"open", Wide(target).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::string Shell::UniqueTempPath() { return platform::MakeUniqueTempPath(); }

}  // namespace qm::win32
