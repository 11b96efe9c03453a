// The window's test hooks: the report of what it shows, and the trace of what it did.
#include <cstdio>

#include "MainWindow.h"
#include "resource.h"

namespace qm::win32 {

// Appends one line with the milliseconds since the first traced line; an empty tracePath_ turns
// tracing off. The file is opened and closed for each line, so what was traced so far is on hand
// even if the program ends abruptly.
void MainWindow::Trace(const std::string& line) {
    if (tracePath_.empty()) return;
    static const ULONGLONG start = GetTickCount64();
    if (FILE* file = _wfopen(tracePath_.c_str(), L"ab")) {
        std::fputs((std::to_string(GetTickCount64() - start) + " " + line + "\n").c_str(), file);
        std::fclose(file);
    }
}

namespace {

std::string WindowText(HWND hwnd) {
    // One more than the reported length leaves room for the closing null. That length may exceed
    // the real one, so the text is cut at the null afterwards.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(wcslen(text.c_str()));
    return Utf8(text);
}

// Walks the menu depth first, one line an item, with a submenu's items two spaces deeper than its
// caption. Separators show as "-".
void ReportMenu(std::string& out, HMENU menu, const std::string& indent) {
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t caption[256] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STRING | MIIM_SUBMENU;
        info.dwTypeData = caption;
        // The call overwrites this field with the caption's length, so the structure is set up
        // afresh for each item.
        info.cch = 255;
        GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        out += indent + ((info.fType & MFT_SEPARATOR) ? std::string("-") : Utf8(caption)) + "\n";
        if (info.hSubMenu) ReportMenu(out, info.hSubMenu, indent + "  ");
    }
}

std::string StatusText(HWND bar) {
    // The low word is the length of the first part's text; the high word holds its drawing style.
    const auto length = LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, 0, 0));
    std::wstring text(length + 1u, L'\0');
    SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text.data()));
    text.resize(wcslen(text.c_str()));
    return Utf8(text);
}

std::string CommandCaption(HMENU menu, UINT id) {
    wchar_t caption[256] = {};
    // Searching by command also looks into submenus, so the menu bar's handle is enough. An
    // unknown id leaves the caption empty.
    GetMenuStringW(menu, id, caption, 255, MF_BYCOMMAND);
    return Utf8(caption);
}

}  // namespace

// Gathers the whole report in out and writes it at the end. It drives the window as it goes,
// changing the selected directory, the view, the sorting and the preview, so the order of the
// steps matters and the state found at the start is not put back.
void MainWindow::WriteReport() {
    std::string out = "caption " + WindowText(hwnd_) + "\n";
    RECT outer{};
    GetWindowRect(hwnd_, &outer);
    out += "size " + std::to_string(outer.right - outer.left) + "x" + std::to_string(outer.bottom - outer.top) + "\n";
    out += "dpi " + std::to_string(dpi_) + "\n";
    RECT bar{};
    GetWindowRect(splitter_, &bar);
    out += "splitter " + std::to_string(splitterLeft_) + " " + std::to_string(bar.right - bar.left) + "\n";
    out += "columns";
    std::string cut;
    for (int c = 0; c < 5; ++c) {
        // The measured caption plus the margin is held against this width: at 96 DPI a 60 pixel
        // caption needs 72, so a 70 pixel column is listed as cut.
        const int width = list_.ColumnWidth(c);
        out += " " + std::to_string(width);
        wchar_t caption[64] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = caption;
        column.cchTextMax = 63;
        ListView_GetColumn(list_.Handle(), c, &column);
        // The header's own margins: the caption shows whole when its text and them fit the column.
        if (ListView_GetStringWidth(list_.Handle(), caption) + Scale(12, dpi_) > width) cut += " " + Utf8(caption);
    }
    out += "\n" + (cut.empty() ? std::string("column captions fit\n") : "column captions cut:" + cut + "\n");
    // A wrapped menu bar puts its last menu below its first.
    HMENU bar0 = GetMenu(hwnd_);
    RECT first{}, last{};
    GetMenuItemRect(hwnd_, bar0, 0, &first);
    GetMenuItemRect(hwnd_, bar0, static_cast<UINT>(GetMenuItemCount(bar0) - 1), &last);
    out += std::string("menu bar ") + (first.top == last.top ? "one line" : "wrapped") + "\n";
    out += "menu\n";
    ReportMenu(out, GetMenu(hwnd_), "  ");
    out += "context menus " + std::to_string(GetMenuItemCount(GetSubMenu(contextMenus_, MENU_POSITION_DIRECTORY))) +
           " " + std::to_string(GetMenuItemCount(GetSubMenu(contextMenus_, MENU_POSITION_ITEM))) + "\n";
    ACCEL keys[16];
    // Gives the number of entries copied, at most the 16 that keys can hold.
    const int count = CopyAcceleratorTableW(accelerators_, keys, 16);
    for (int i = 0; i < count; ++i) {
        // Letter and digit keys have their ASCII characters as codes, so 0x46 prints as "F"; the
        // keys named here have no such character.
        std::string key = keys[i].key == VK_F3       ? "F3"
                          : keys[i].key == VK_F4     ? "F4"
                          : keys[i].key == VK_RETURN ? "Return"
                                                     : std::string(1, static_cast<char>(keys[i].key));
        // Each modifier goes in front of the last, so F with Shift and Control becomes
        // "Ctrl+Shift+F".
        if (keys[i].fVirt & FSHIFT) key = "Shift+" + key;
        if (keys[i].fVirt & FCONTROL) key = "Ctrl+" + key;
        if (keys[i].fVirt & FALT) key = "Alt+" + key;
        out += "key " + key + " " + CommandCaption(GetMenu(hwnd_), keys[i].cmd) + "\n";
    }
    // The root's files, as the list control itself reports them once the root is selected.
    if (tree_.NodeCount() > 0) tree_.SetSelectedNode(0);
    // Sync follows the change of node before any row is read, as it does in the loop over the
    // directories below.
    list_.Sync();
    out += "tree " + std::to_string(tree_.NodeCount()) + " nodes\n";
    // Asks the control for the first column's text rather than the table, so the report holds what
    // the list would really show.
    const auto shownRows = [this](const std::string& prefix) {
        std::string rows;
        for (int i = 0; i < ListView_GetItemCount(list_.Handle()); ++i) {
            wchar_t text[512] = {};
            ListView_GetItemText(list_.Handle(), i, 0, text, 511);
            rows += prefix + Utf8(text) + "\n";
        }
        return rows;
    };
    out += shownRows("row ");
    ShowStatus("");
    out += "status " + StatusText(status_.Handle()) + "\n";
    // The filter box above the list, as wide as it.
    RECT box{}, list{};
    GetWindowRect(filter_.Handle(), &box);
    GetWindowRect(list_.Handle(), &list);
    // Both rectangles are in screen coordinates, so their edges compare directly.
    out +=
        std::string("filter box ") +
        (box.bottom <= list.top && box.left == list.left && box.right == list.right ? "above the list" : "elsewhere") +
        "\n";
    // The table sorted by name, a second click reversing it; the arrow in the header.
    desktop_.Run(Command::ViewTable);
    for (int click = 0; click < 2; ++click) {
        // Imitates the control's own click notice for column 0. It goes through the window's
        // message handling like a real click, and SendMessage returns only once that is done, so
        // the header can be read right after.
        NMLISTVIEW header{};
        header.hdr = NMHDR{list_.Handle(), 0, static_cast<UINT>(LVN_COLUMNCLICK)};
        header.iItem = -1;
        header.iSubItem = 0;
        SendMessageW(hwnd_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        Header_GetItem(ListView_GetHeader(list_.Handle()), 0, &item);
        // Only the down arrow counts as descending; any other header state is reported as
        // ascending.
        out += std::string("sorted by File Name ") + ((item.fmt & HDF_SORTDOWN) ? "descending" : "ascending") + "\n";
        out += shownRows("  ");
    }
    desktop_.Run(Command::ViewList);
    // Every file of every directory alone selected, with the preview pane shown.
    if (!preview_.Visible()) TogglePreviewPane();
    for (std::int32_t node = 0; node < tree_.NodeCount(); ++node) {
        tree_.SetSelectedNode(node);
        list_.Sync();
        for (int i = 0; i < ListView_GetItemCount(list_.Handle()); ++i) {
            // The row's data is the item's index in the table, which stays the same however the
            // rows are sorted.
            const std::int32_t item = list_.RowData(i);
            if (!app_.table.At(item).IsFile()) continue;
            // Index -1 addresses all rows, so the old selection is cleared before row i is
            // selected alone.
            ListView_SetItemState(list_.Handle(), -1, 0, LVIS_SELECTED);
            ListView_SetItemState(list_.Handle(), i, LVIS_SELECTED, LVIS_SELECTED);
            // Brings the pane to this item before Report reads it on the next line.
            UpdatePreview();
            out += "item " + std::to_string(item) + "\n" + preview_.Report();
            // No sound device under a test's Wine: playback either starts or fails, and says which.
            if (preview_.Kind() == PreviewKind::Sound) {
                out += preview_.Play() ? "preview playing\n" : "preview not played\n";
                // Ends the sound before the next item is shown.
                preview_.Stop();
            }
        }
    }
    // Replaces an earlier report; binary mode keeps the line ends as single newlines.
    if (FILE* file = _wfopen(reportPath_.c_str(), L"wb")) {
        std::fwrite(out.data(), 1, out.size(), file);
        std::fclose(file);
    }
}

}  // namespace qm::win32
