/*
 * Runs a modal dialog listing search matches and hands back the item picked, or nothing. Choose
 * blocks in the system's dialog loop while the static Procedure forwards each message to the
 * object. The list stores no texts: it asks for each cell by row number, and that number indexes
 * the same results when a row is chosen. So the results must stay alive and unchanged until Choose
 * returns.
 */
#include "SearchResults.h"

#include "Controls.h"
#include "desktop/Captions.h"
#include "resource.h"

namespace qm::win32 {

namespace {

constexpr int kPathWidth = 380, kSizeWidth = 70;  // at 96 DPI

}  // namespace

std::optional<std::int32_t> SearchResultsDialog::Choose(HINSTANCE instance, HWND owner, UINT dpi) {
    dpi_ = dpi;
    // Cleared first, so a reused dialog that is cancelled or can't be created returns nullopt, not
    // the previous choice.
    chosen_.reset();
    DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_SEARCH_RESULTS), owner, Procedure, reinterpret_cast<LPARAM>(this));
    return chosen_;
}

// The object arrives as WM_INITDIALOG's lParam and is kept in DWLP_USER. Messages sent before
// that, such as WM_SETFONT, find a null pointer there and get the default handling.
INT_PTR CALLBACK SearchResultsDialog::Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrW(dialog, DWLP_USER, lParam);
    auto* self = reinterpret_cast<SearchResultsDialog*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self ? self->Handle(dialog, message, wParam, lParam) : FALSE;
}

void SearchResultsDialog::OnInit(HWND dialog) {
    SetWindowTextW(dialog, Wide(text::kSearchResultsTitle).c_str());
    SetDlgItemTextW(dialog, IDC_RESULTS_SUMMARY, Wide(ResultsSummary(results_)).c_str());
    SetDlgItemTextW(dialog, IDOK, Wide(text::kShowResult).c_str());
    SetDlgItemTextW(dialog, IDCANCEL, Wide(text::kCancelButton).c_str());
    list_ = GetDlgItem(dialog, IDC_RESULTS_LIST);
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    const std::wstring path = Wide(text::kColumnPath), size = Wide(text::kColumnSize);
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    column.fmt = LVCFMT_LEFT;
    column.pszText = const_cast<wchar_t*>(path.c_str());
    column.cx = Scale(kPathWidth, dpi_);
    ListView_InsertColumn(list_, 0, &column);
    column.fmt = LVCFMT_RIGHT;
    column.pszText = const_cast<wchar_t*>(size.c_str());
    column.cx = Scale(kSizeWidth, dpi_);
    ListView_InsertColumn(list_, 1, &column);
    // Virtual: the rows' texts are made as the control draws them, so a million matches cost no items.
    ListView_SetItemCountEx(list_, static_cast<int>(results_.items.size()), LVSICF_NOINVALIDATEALL);
    if (!results_.items.empty()) {
        ListView_SetItemState(list_, 0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        SetFocus(list_);
    }
    EnableWindow(GetDlgItem(dialog, IDOK), !results_.items.empty());
    const std::string placed = CentreOnOwner(dialog);
    if (placed_) placed_(placed);
}

// Fills in one cell when the control asks: column 0 is the path, the other the size. The control
// reads pszText after this returns, so the text lives in a member, and the next request overwrites
// it.
void SearchResultsDialog::OnGetDispInfo(NMLVDISPINFOW& info) {
    if (!(info.item.mask & LVIF_TEXT) || info.item.iItem < 0 ||
        static_cast<std::size_t>(info.item.iItem) >= results_.items.size())
        return;
    const std::int32_t item = results_.items[static_cast<std::size_t>(info.item.iItem)];
    text_ = Wide(info.item.iSubItem == 0 ? ResultPath(app_, item) : ResultSize(app_, item));
    info.item.pszText = text_.data();
}

// Closes the dialog with the given row. Row -1 means none: chosen_ stays empty and the dialog ends
// as cancelled.
void SearchResultsDialog::Finish(HWND dialog, int row) {
    if (row >= 0 && static_cast<std::size_t>(row) < results_.items.size())
        chosen_ = results_.items[static_cast<std::size_t>(row)];
    EndDialog(dialog, chosen_ ? IDOK : IDCANCEL);
}

INT_PTR SearchResultsDialog::Handle(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            OnInit(dialog);
            return FALSE;  // the focus is set
        case WM_NOTIFY: {
            auto& header = *reinterpret_cast<NMHDR*>(lParam);
            if (header.hwndFrom != list_) return FALSE;
            if (header.code == LVN_GETDISPINFOW) {
                OnGetDispInfo(reinterpret_cast<NMLVDISPINFOW&>(header));
                return TRUE;
            }
            if (header.code == NM_SETFOCUS && focused_) focused_();
            if (header.code == NM_DBLCLK) {
                const int row = reinterpret_cast<NMITEMACTIVATE&>(header).iItem;
                // A double click below the last row reports -1 and leaves the dialog open.
                if (row >= 0) Finish(dialog, row);
                return TRUE;
            }
            return FALSE;
        }
        case WM_COMMAND:
            // With no row selected, ListView_GetNextItem gives -1, so this ends like Cancel.
            if (LOWORD(wParam) == IDOK) Finish(dialog, ListView_GetNextItem(list_, -1, LVNI_SELECTED));
            if (LOWORD(wParam) == IDCANCEL) Finish(dialog, -1);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace qm::win32
