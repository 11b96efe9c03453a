// The window's part of editing: the in-place rename in the list and the tree, the keys that act only while
// one of them has the focus, the clipboard's files, drops onto the tree, the greyed items and the files
// opened for editing, watched for a save.
#include "MainWindow.h"
#include "Menus.h"
#include "resource.h"

namespace qm::win32 {

namespace {

constexpr UINT kRenameEnded = WM_APP + 10;  // lParam: the new name (std::wstring*), nullptr when cancelled
constexpr UINT kCheckWatched = WM_APP + 11;

// The portable text of a key as the command table writes it ("F2", "Del", "Ctrl+Z"); "" for another.
std::string KeyText(WPARAM key) {
    const bool ctrl = GetKeyState(VK_CONTROL) < 0;
    const bool alt = GetKeyState(VK_MENU) < 0;
    const bool shift = GetKeyState(VK_SHIFT) < 0;
    if (alt || shift) return {};
    if (!ctrl && key == VK_F2) return "F2";
    if (!ctrl && key == VK_DELETE) return "Del";
    if (ctrl && key == 'Z') return "Ctrl+Z";
    if (ctrl && key == 'Y') return "Ctrl+Y";
    if (ctrl && key == 'V') return "Ctrl+V";
    return {};
}

constexpr Command kEditingCommands[] = {
    Command::AddFiles,
    Command::AddFolder,
    Command::RenameItem,
    Command::DeleteItems,
    Command::OpenForEditing,
    Command::NewFolder,
    Command::AddFolderToDirectory,
    Command::RenameDirectory,
    Command::DeleteDirectory,
    Command::Undo,
    Command::Redo,
};

}  // namespace

bool MainWindow::StartRename(const RenameRequest& request) {
    renameItem_ = request.item;
    renaming_ = request.inTree ? tree_.EditNode(request.node, request.text) : list_.EditRow(request.row, request.text);
    if (!renaming_) renameItem_ = -1;
    Trace(std::string("rename ") + (renaming_ ? "started" : "refused") +
          (request.inTree ? " in the tree" : " in the list"));
    return renaming_;
}

void MainWindow::OnRenameEnded(const wchar_t* text) {
    if (!renaming_) return;
    renaming_ = false;
    // The control is still inside its own handling: the edit (which walks the archive again and fills the
    // views anew) runs once it is done.
    PostMessageW(hwnd_, kRenameEnded, 0, text ? reinterpret_cast<LPARAM>(new std::wstring(text)) : 0);
}

void MainWindow::CancelRename() {
    if (!renaming_) return;
    // Raises the end notification without a text, as Esc does.
    if (ListView_GetEditControl(list_.Handle())) ListView_CancelEditLabel(list_.Handle());
    if (TreeView_GetEditControl(tree_.Handle())) TreeView_EndEditLabelNow(tree_.Handle(), TRUE);
    renaming_ = false;
    renameItem_ = -1;
}

void MainWindow::EditingStateChanged(std::string_view reason) {
    if (!constructed_ || !hwnd_) return;  // shown once the window is up (RefreshEditingItems)
    status_.SetReason(reason);
    if (!work_.Running()) RefreshEditingItems();
}

void MainWindow::RefreshEditingItems() {
    status_.SetReason(desktop_.EditingRefusal());
    for (HMENU menu : {GetMenu(hwnd_), contextMenus_}) {
        for (Command c : kEditingCommands)
            EnableMenuItem(menu, InfoOf(c).windowsId, MF_BYCOMMAND | (desktop_.Enabled(c) ? MF_ENABLED : MF_GRAYED));
        CheckCommand(menu, InfoOf(Command::DropAddsToTree).windowsId, desktop_.DropAddsToTree());
    }
    // The tree takes drops only while they add.
    DragAcceptFiles(tree_.Handle(), desktop_.DropAddsToTree() ? TRUE : FALSE);
}

void MainWindow::WatchFile(const std::string& path) {
    watch_.Watch(path);
    watched_ = path;
    Trace("watch " + path);
}

void MainWindow::StopWatching(const std::string& path) { watch_.Forget(path); }

void MainWindow::CheckWatchedFiles() {
    // Asked again once the command or the rename that runs now has ended (the stamps stay as they were).
    if (work_.Running() || renaming_ || renameItem_ >= 0 || watch_.Empty()) return;
    for (const std::string& path : watch_.Changed()) {
        Trace("changed " + path);
        desktop_.OnWatchedFileChanged(path);
    }
}

bool MainWindow::OnEditingKey(const MSG& message) {
    if (message.message != WM_KEYDOWN) return false;
    // The label editor and the filter box are windows of their own: their keys stay theirs.
    const bool inTree = message.hwnd == tree_.Handle();
    if (!inTree && message.hwnd != list_.Handle()) return false;
    const std::string key = KeyText(message.wParam);
    if (key.empty()) return false;
    if (work_.Running()) return true;
    if (key == "Ctrl+V") {
        const std::vector<std::string> paths = ClipboardFiles(hwnd_);
        Trace("paste " + std::to_string(paths.size()) + " paths");
        if (!paths.empty()) desktop_.Paste(paths);
        return true;
    }
    const std::optional<Command> command = CommandOfKey(key, inTree ? KeyFocus::Tree : KeyFocus::List);
    if (!command) return false;
    if (desktop_.Enabled(*command)) {
        Trace("command " + std::to_string(InfoOf(*command).windowsId));
        desktop_.Run(*command);
    }
    return true;
}

LRESULT CALLBACK MainWindow::TreeSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR selfData) {
    if (message == WM_DROPFILES) {
        auto* self = reinterpret_cast<MainWindow*>(selfData);
        HDROP drop = reinterpret_cast<HDROP>(wParam);
        const std::vector<std::string> paths = FilesOfDrop(drop);
        POINT at{};
        DragQueryPoint(drop, &at);
        DragFinish(drop);
        TVHITTESTINFO hit{};
        hit.pt = at;
        HTREEITEM item = TreeView_HitTest(hwnd, &hit);
        const NodeId node = item && (hit.flags & TVHT_ONITEM) ? self->tree_.NodeOf(item) : kNoNode;
        if (!self->work_.Running() && node != kNoNode && !paths.empty()) {
            self->Trace("drop " + std::to_string(paths.size()) + " paths on node " + std::to_string(node));
            self->desktop_.OnFilesDroppedOnNode(node, paths);
        }
        return 0;
    }
    return DefSubclassProc(hwnd, message, wParam, lParam);
}

// The window's handling of the editing messages, called from Handle before its own cases.
bool MainWindow::OnEditingMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
        case kRenameEnded: {
            std::unique_ptr<std::wstring> text(reinterpret_cast<std::wstring*>(lParam));
            const std::int32_t item = renameItem_;
            renameItem_ = -1;
            Trace(text ? "rename ended" : "rename cancelled");
            if (text && item >= 0) desktop_.FinishRename(item, Utf8(*text));
            CheckWatchedFiles();  // a save while the editor was open
            result = 0;
            return true;
        }
        case kCheckWatched:
            CheckWatchedFiles();
            result = 0;
            return true;
        case WM_ACTIVATE:
            // Lacking a change event (a save through a network share, say), a look as the window comes back.
            if (LOWORD(wParam) != WA_INACTIVE) PostMessageW(hwnd_, kCheckWatched, 0, 0);
            result = DefWindowProcW(hwnd_, message, wParam, lParam);
            return true;
        case WM_NOTIFY: {
            const NMHDR& header = *reinterpret_cast<const NMHDR*>(lParam);
            if (header.hwndFrom == list_.Handle()) {
                if (header.code == LVN_BEGINLABELEDITW) {
                    result = list_.AllowEdit() ? FALSE : TRUE;
                    return true;
                }
                if (header.code == LVN_ENDLABELEDITW) {
                    OnRenameEnded(reinterpret_cast<const NMLVDISPINFOW&>(header).item.pszText);
                    result = FALSE;  // the rows are made anew by the edit
                    return true;
                }
            } else if (header.hwndFrom == tree_.Handle()) {
                if (header.code == TVN_BEGINLABELEDITW) {
                    result = tree_.AllowEdit() ? FALSE : TRUE;
                    return true;
                }
                if (header.code == TVN_ENDLABELEDITW) {
                    OnRenameEnded(reinterpret_cast<const NMTVDISPINFOW&>(header).item.pszText);
                    result = FALSE;
                    return true;
                }
            }
            return false;
        }
        default:
            return false;
    }
}

void MainWindow::NoteWatchEvent() { PostMessageW(hwnd_, kCheckWatched, 0, 0); }

}  // namespace qm::win32
