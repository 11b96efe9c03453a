// The window's test hooks: the report of what it shows, and the trace of what it did.
#include <cstdio>
#include <utility>

#include "MainWindow.h"
#include "desktop/Commands.h"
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
    out += "context menu tree\n";
    ReportMenu(out, GetSubMenu(contextMenus_, MENU_POSITION_DIRECTORY), "  ");
    out += "context menu list\n";
    ReportMenu(out, GetSubMenu(contextMenus_, MENU_POSITION_ITEM), "  ");
    ACCEL keys[16];
    const int count = CopyAcceleratorTableW(accelerators_, keys, 16);
    for (int i = 0; i < count; ++i) {
        std::string key = keys[i].key == VK_F3       ? "F3"
                          : keys[i].key == VK_F4     ? "F4"
                          : keys[i].key == VK_RETURN ? "Return"
                                                     : std::string(1, static_cast<char>(keys[i].key));
        if (keys[i].fVirt & FSHIFT) key = "Shift+" + key;
        if (keys[i].fVirt & FCONTROL) key = "Ctrl+" + key;
        if (keys[i].fVirt & FALT) key = "Alt+" + key;
        out += "key " + key + " " + CommandCaption(GetMenu(hwnd_), keys[i].cmd) + "\n";
    }
    // The editing keys, which act only while the list or the tree has the focus: the item each runs there.
    for (const char* focus : {"list", "tree"})
        for (const char* key : {"F2", "Del", "Ctrl+Z", "Ctrl+Y"}) {
            const std::optional<Command> c =
                CommandOfKey(key, focus == std::string("list") ? KeyFocus::List : KeyFocus::Tree);
            const HMENU menu = GetSubMenu(GetMenu(hwnd_), c && (*c == Command::Undo || *c == Command::Redo) ? 0
                                                          : focus == std::string("list") ? MENU_POSITION_ITEM
                                                                                         : MENU_POSITION_DIRECTORY);
            out += std::string("key ") + key + " in the " + focus + " " +
                   (c ? CommandCaption(menu, InfoOf(*c).windowsId) : std::string("nothing")) + "\n";
        }
    // The root's files, as the list control itself reports them once the root is selected.
    if (tree_.NodeCount() > 0) tree_.SetSelectedNode(0);
    list_.Sync();
    out += "tree " + std::to_string(tree_.NodeCount()) + " nodes\n";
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
    out +=
        std::string("filter box ") +
        (box.bottom <= list.top && box.left == list.left && box.right == list.right ? "above the list" : "elsewhere") +
        "\n";
    // The editing items as the menu shows them, and the reason in the status bar's own part when greyed.
    RefreshEditingItems();
    const bool greyed =
        (GetMenuState(GetMenu(hwnd_), InfoOf(Command::AddFiles).windowsId, MF_BYCOMMAND) & MF_GRAYED) != 0;
    std::string reason;
    if (SendMessageW(status_.Handle(), SB_GETPARTS, 0, 0) == 2) {
        wchar_t text[512] = {};
        SendMessageW(status_.Handle(), SB_GETTEXTW, 1, reinterpret_cast<LPARAM>(text));
        reason = Utf8(text);
    }
    out += std::string("editing ") + (greyed ? "greyed" : "enabled") + (reason.empty() ? "" : ": " + reason) + "\n";
    // The table sorted by name, a second click reversing it; the arrow in the header.
    desktop_.Run(Command::ViewTable);
    for (int click = 0; click < 2; ++click) {
        NMLISTVIEW header{};
        header.hdr = NMHDR{list_.Handle(), 0, static_cast<UINT>(LVN_COLUMNCLICK)};
        header.iItem = -1;
        header.iSubItem = 0;
        SendMessageW(hwnd_, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        Header_GetItem(ListView_GetHeader(list_.Handle()), 0, &item);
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
            const std::int32_t item = list_.RowData(i);
            if (!app_.table.At(item).IsFile()) continue;
            ListView_SetItemState(list_.Handle(), -1, 0, LVIS_SELECTED);
            ListView_SetItemState(list_.Handle(), i, LVIS_SELECTED, LVIS_SELECTED);
            UpdatePreview();
            out += "item " + std::to_string(item) + "\n" + preview_.Report();
            // No sound device under a test's Wine: playback either starts or fails, and says which.
            if (preview_.Kind() == PreviewKind::Sound) {
                out += preview_.Play() ? "preview playing\n" : "preview not played: " + preview_.PlayProblem() + "\n";
                preview_.Stop();
            }
        }
    }
    if (!editFile_.empty()) RunEditScript(out);
    if (FILE* file = _wfopen(reportPath_.c_str(), L"wb")) {
        std::fwrite(out.data(), 1, out.size(), file);
        std::fclose(file);
    }
}

namespace {

std::wstring TreeText(HWND tree, HTREEITEM item) {
    wchar_t text[512] = {};
    TVITEMW info{};
    info.mask = TVIF_TEXT;
    info.hItem = item;
    info.pszText = text;
    info.cchTextMax = 511;
    TreeView_GetItem(tree, &info);
    return text;
}

// Every node below `item` as "node a/b", in the tree's order.
void ReportNodes(std::string& out, HWND tree, HTREEITEM item, const std::wstring& path) {
    for (HTREEITEM child = TreeView_GetChild(tree, item); child; child = TreeView_GetNextSibling(tree, child)) {
        const std::wstring here = path.empty() ? TreeText(tree, child) : path + L"/" + TreeText(tree, child);
        out += "node " + Utf8(here) + "\n";
        ReportNodes(out, tree, child, here);
    }
}

// The archive's files as they are now (every file of its folder), copied to `to`.
void CopyFolderFiles(const std::wstring& from, const std::wstring& to) {
    CreateDirectoryW(to.c_str(), nullptr);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            CopyFileW((from + L"\\" + found.cFileName).c_str(), (to + L"\\" + found.cFileName).c_str(), FALSE);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

bool MainWindow::PumpUntil(const std::function<bool()>& done) {
    const ULONGLONG deadline = GetTickCount64() + 10000;
    MSG message;
    while (!done() && GetTickCount64() < deadline) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) return false;
            if (OnKey(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) break;
        // The watched files' folders too, as the main loop waits on them.
        const std::vector<HANDLE> changes = watch_.Notifications();
        const DWORD woken =
            MsgWaitForMultipleObjects(static_cast<DWORD>(changes.size()), changes.data(), FALSE, 50, QS_ALLINPUT);
        if (woken >= WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + changes.size()) {
            watch_.Rearm(changes[woken - WAIT_OBJECT_0]);
            NoteWatchEvent();
        }
    }
    return done();
}

void MainWindow::RunEditScript(std::string& out) {
    dialogs_.AnswerFiles({editFile_});
    messages_.AnswerQuestions(true);
    dialogs_.CancelInput(true);
    std::wstring folder = Wide(app_.reader.VolumePath(0));
    folder.resize(folder.find_last_of(L"\\/") == std::wstring::npos ? 0 : folder.find_last_of(L"\\/"));
    int stepNumber = 0;
    std::wstring endStatus;  // a step's end status, when the step's last act was a change of view
    const auto step = [&](const std::string& name) {
        CopyFolderFiles(folder, editSnapshots_ + L"\\step" + std::to_wstring(stepNumber++));
        out += "step " + name + "\n";
        ReportNodes(out, tree_.Handle(), TreeView_GetRoot(tree_.Handle()), L"");
        if (tree_.NodeCount() > 0) tree_.SetSelectedNode(0);
        list_.Sync();
        for (int i = 0; i < ListView_GetItemCount(list_.Handle()); ++i) {
            wchar_t text[512] = {};
            ListView_GetItemText(list_.Handle(), i, 0, text, 511);
            out += "row " + Utf8(text) + "\n";
        }
        wchar_t status[512] = {};
        SendMessageW(status_.Handle(), SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(status));
        out += "status " + Utf8(endStatus.empty() ? std::wstring(status) : std::exchange(endStatus, {})) + "\n";
    };
    // The row whose caption is `caption`, selected alone with the list's focus; false when there is none.
    const auto selectRow = [&](const std::wstring& caption) {
        list_.Sync();
        for (int i = 0; i < ListView_GetItemCount(list_.Handle()); ++i) {
            wchar_t text[512] = {};
            ListView_GetItemText(list_.Handle(), i, 0, text, 511);
            std::wstring shown = text;
            if (list_.ViewMode() == ListMode::Report) {  // the name, and the type in a column of its own
                ListView_GetItemText(list_.Handle(), i, 1, text, 511);
                if (*text) shown += std::wstring(L".") + text;
            }
            if (_wcsicmp(shown.c_str(), caption.c_str()) != 0) continue;
            ::SetFocus(list_.Handle());
            ListView_SetItemState(list_.Handle(), -1, 0, LVIS_SELECTED);
            ListView_SetItemState(list_.Handle(), i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            return true;
        }
        return false;
    };
    // F2 in the table (whose first column shows the name without its type), the name typed into the
    // editor and Return or Esc pressed there, as a user would.
    const auto rename = [&](const std::wstring& caption, const std::wstring& name, WPARAM key) {
        desktop_.Run(Command::ViewTable);
        std::string result = "done";
        if (!selectRow(caption)) {
            result = "no row " + Utf8(caption);
        } else {
            MSG f2{list_.Handle(), WM_KEYDOWN, VK_F2, 0, 0, {}};
            OnEditingKey(f2);
            HWND editor = ListView_GetEditControl(list_.Handle());
            if (!editor || !renaming_) {
                result = "no editor";
            } else {
                wchar_t shown[512] = {};
                GetWindowTextW(editor, shown, 511);
                out += "editor text " + Utf8(shown) + "\n";
                SetWindowTextW(editor, name.c_str());
                PostMessageW(editor, WM_KEYDOWN, key, 0);
                if (!PumpUntil([&] { return !renaming_ && renameItem_ < 0 && !work_.Running(); }))
                    result = "the editor stayed";
                if (key == VK_RETURN) {
                    wchar_t status[512] = {};
                    SendMessageW(status_.Handle(), SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(status));
                    endStatus = status;
                }
            }
        }
        desktop_.Run(Command::ViewList);
        return result;
    };
    const std::wstring added = Wide(editFile_.substr(editFile_.find_last_of("\\/") + 1));
    out += "editing " + (desktop_.EditingRefusal().empty() ? std::string("allowed") : desktop_.EditingRefusal()) + "\n";
    tree_.SetSelectedNode(0);  // into the root
    ::SetFocus(list_.Handle());
    desktop_.Run(Command::AddFiles);
    step("add");
    out += "rename cancelled: " + rename(added, L"never.txt", VK_ESCAPE) + "\n";
    step("rename cancelled");
    out += "rename: " + rename(added, L"renamed.txt", VK_RETURN) + "\n";
    step("rename");
    out += std::string("delete: ") + (selectRow(L"renamed.txt") ? "selected" : "no row") + "\n";
    // Del in the list; Ctrl+Z in the tree for the first undo, the menu's command for the second.
    MSG del{list_.Handle(), WM_KEYDOWN, VK_DELETE, 0, 0, {}};
    OnEditingKey(del);
    step("delete");
    const auto withControl = [&](const MSG& key) {
        BYTE keys[256] = {};
        GetKeyboardState(keys);
        const BYTE was = keys[VK_CONTROL];
        keys[VK_CONTROL] = 0x80;  // held down
        SetKeyboardState(keys);
        OnEditingKey(key);
        keys[VK_CONTROL] = was;
        SetKeyboardState(keys);
    };
    ::SetFocus(tree_.Handle());
    withControl(MSG{tree_.Handle(), WM_KEYDOWN, 'Z', 0, 0, {}});
    step("undo");
    desktop_.Run(Command::Undo);
    step("undo again");
    // Open for Editing: the file written to a folder of its own and watched; saved there again, the window
    // sees the change and the question is answered Yes.
    const auto statusText = [&] {
        wchar_t text[512] = {};
        SendMessageW(status_.Handle(), SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text));
        return Utf8(text);
    };
    watched_.clear();
    if (selectRow(L"readme.TXT")) desktop_.Run(Command::OpenForEditing);
    out += std::string("open for editing: ") + (watched_.empty() ? "nothing watched" : "watched") + "\n";
    if (!watched_.empty()) {
        if (FILE* file = _wfopen(Wide(watched_).c_str(), L"wb")) {
            std::fputs("edited by the smoke test\n", file);
            std::fclose(file);
        }
        out += std::string("update: ") +
               (PumpUntil([&] { return statusText() == "Updated"; }) ? "done" : "not seen: " + statusText()) + "\n";
    }
    step("update");
    // F2 in the tree on the last directory, the new name ended with Return in the tree's own editor; undone.
    if (tree_.NodeCount() > 1) {
        tree_.SetSelectedNode(tree_.NodeCount() - 1);
        ::SetFocus(tree_.Handle());
        MSG f2{tree_.Handle(), WM_KEYDOWN, VK_F2, 0, 0, {}};
        OnEditingKey(f2);
        HWND editor = TreeView_GetEditControl(tree_.Handle());
        if (editor && renaming_) {
            wchar_t shown[512] = {};
            GetWindowTextW(editor, shown, 511);
            out += "folder editor text " + Utf8(shown) + "\n";
            SetWindowTextW(editor, (std::wstring(shown) + L" renamed").c_str());
            PostMessageW(editor, WM_KEYDOWN, VK_RETURN, 0);
            out += PumpUntil([&] { return !renaming_ && renameItem_ < 0 && !work_.Running(); })
                       ? "folder editor ended\n"
                       : "folder editor stayed\n";
            wchar_t status[512] = {};
            SendMessageW(status_.Handle(), SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(status));
            endStatus = status;  // before the step's look at the root shows the counts
        } else {
            out += "folder editor refused\n";
        }
    }
    step("rename folder");
    desktop_.Run(Command::Undo);
    step("undo folder");
    // Ctrl+V in the list with the file manager's copy of pasted.txt (beside the added file) on the
    // clipboard: added to the root; undone.
    const std::string pasted = editFile_.substr(0, editFile_.find_last_of("\\/") + 1) + "pasted.txt";
    bool onClipboard = false;
    if (OpenClipboard(hwnd_)) {
        EmptyClipboard();
        if (HGLOBAL list = MakeDropList({pasted})) {
            onClipboard = SetClipboardData(CF_HDROP, list) != nullptr;
            if (!onClipboard) GlobalFree(list);
        }
        CloseClipboard();
    }
    out += std::string("clipboard ") + (onClipboard ? "holds the file" : "refused") + "\n";
    tree_.SetSelectedNode(0);
    ::SetFocus(list_.Handle());
    withControl(MSG{list_.Handle(), WM_KEYDOWN, 'V', 0, 0, {}});
    step("paste");
    desktop_.Run(Command::Undo);
    step("undo paste");
    // With "Add Files Dropped on the Tree" on, dropped.txt (beside the added file) dropped onto the last
    // directory's node is added into it; undone, and the setting off again.
    desktop_.Run(Command::DropAddsToTree);
    RefreshEditingItems();
    const UINT state = GetMenuState(GetMenu(hwnd_), InfoOf(Command::DropAddsToTree).windowsId, MF_BYCOMMAND);
    out += std::string("drop setting ") + ((state & MF_CHECKED) ? "checked" : "not checked") + "\n";
    RECT node{};
    HTREEITEM last = TreeView_GetRoot(tree_.Handle());
    for (HTREEITEM child = TreeView_GetChild(tree_.Handle(), last); child;
         child = TreeView_GetNextSibling(tree_.Handle(), child))
        last = child;
    if (HGLOBAL drop = MakeDropList({editFile_.substr(0, editFile_.find_last_of("\\/") + 1) + "dropped.txt"});
        drop && TreeView_GetItemRect(tree_.Handle(), last, &node, TRUE)) {
        auto* files = static_cast<DROPFILES*>(GlobalLock(drop));
        files->pt = POINT{(node.left + node.right) / 2, (node.top + node.bottom) / 2};
        GlobalUnlock(drop);
        SendMessageW(tree_.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);  // frees it
    }
    step("drop on the tree");
    desktop_.Run(Command::Undo);
    step("undo drop");
    desktop_.Run(Command::DropAddsToTree);
    RefreshEditingItems();
    // Replace in the table: readme.TXT takes the added file's data, and its row shows the new position and
    // size as the control draws them, with no refill.
    desktop_.Run(Command::ViewTable);
    if (tree_.NodeCount() > 0) tree_.SetSelectedNode(0);
    if (selectRow(L"readme.TXT")) {
        const int index = ListView_GetNextItem(list_.Handle(), -1, LVNI_SELECTED);
        desktop_.Run(Command::Replace);
        wchar_t pos[64] = {}, size[64] = {};
        ListView_GetItemText(list_.Handle(), index, 2, pos, 63);
        ListView_GetItemText(list_.Handle(), index, 3, size, 63);
        out += "replaced row " + Utf8(pos) + " " + Utf8(size) + "\n";
    } else {
        out += "replaced row none\n";
    }
    desktop_.Run(Command::ViewList);
    messages_.AnswerQuestions(false);
    dialogs_.CancelInput(false);
}

}  // namespace qm::win32
