// The window's commands beyond the standard items: properties, recent archives, name encodings, upkeep,
// and what the window remembers between runs.
#include "MainWindow.h"
#include "Menus.h"
#include "desktop/Layout.h"

namespace qm::win32 {

void MainWindow::ShowProperties(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    Trace("properties " + std::to_string(lines.size()) + " lines");
    MessageBoxW(hwnd_, Wide(text).c_str(), L"Properties", MB_OK | MB_ICONINFORMATION);
}

void MainWindow::ClearRecentArchives() {
    recent_.Clear();
    ShowRecentArchives(GetMenu(hwnd_), recent_.List());
}

void MainWindow::ArchiveOpened() {
    const std::wstring path = Wide(app_.reader.VolumePath(0));
    std::wstring absolute(32768, L'\0');
    // The full path is noted, so an archive named relative to the working directory can still be
    // found from a run started elsewhere.
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(absolute.size()), absolute.data(), nullptr);
    // GetFullPathNameW returns the length without the terminator on success, 0 on failure, and the
    // needed size when the buffer is too small. Both bad cases empty the string, and the path is
    // then noted as the reader gave it. C:\a.rez returns 8 and keeps 8 characters.
    absolute.resize(length > 0 && length < absolute.size() ? length : 0);
    recent_.Note(Utf8(absolute.empty() ? path : absolute));
    ShowRecentArchives(GetMenu(hwnd_), recent_.List());
    // Automatic: the names in the encoding detected once they were all read.
    tree_.Redisplay();
    list_.Reorder();
}

// Each flow gets upkeep_ as the view through which it can ask for an output path and show
// progress. A command other than these three does nothing.
void MainWindow::RunUpkeep(Command command) {
    Services s = desktop_.Bundle();
    if (command == Command::Verify) VerifyArchiveFlow(app_, s, upkeep_);
    if (command == Command::Compact) CompactArchiveFlow(app_, s, upkeep_);
    if (command == Command::Create) CreateArchiveFlow(app_, s, upkeep_);
}

// True means the id lies in one of the two run-time ranges, even when nothing came of it: the
// encoding was not taken, work is running, or the recent entry no longer exists.
bool MainWindow::OnRuntimeEntry(UINT id) {
    const auto encodings = NameEncodingChoices();
    if (id >= kEncodingFirstId && id < kEncodingFirstId + encodings.size()) {
        if (!desktop_.ChooseNameEncoding(encodings[id - kEncodingFirstId].name)) return true;
        Trace(std::string("encoding ") + encodings[id - kEncodingFirstId].caption);
        // The names shown, the filter's matches and the counts under the new encoding at once.
        CheckNameEncoding(GetMenu(hwnd_), app_.encoding.Name());
        tree_.Redisplay();
        list_.Reorder();
        ShowStatus("");
        return true;
    }
    if (id >= kRecentFirstId && id < kRecentFirstId + kRecentMax) {
        const std::size_t at = id - kRecentFirstId;
        // kRecentFirstId + 2 opens the third entry. The path is copied first because ArchiveOpened
        // changes recent_.
        if (!work_.Running() && at < recent_.List().size()) OpenArchive(std::string(recent_.List()[at]));
        return true;
    }
    return false;
}

void MainWindow::RestoreSettings() {
    const RememberedView v = LoadView(store_);
    recent_.Load();
    HMENU bar = GetMenu(hwnd_);
    ShowRecentArchives(bar, recent_.List());
    CheckNameEncoding(bar, app_.encoding.Name());
    dialogs_.OpenFolder() = v.openFolder;
    upkeep_.SaveFolder() = v.saveFolder;
    int show = SW_SHOWNORMAL;
    WINDOWPLACEMENT placement{};
    // The placement is stored as raw bytes, so both the size of the blob and the length field
    // inside it must match before it is used. Otherwise the window keeps its default place and is
    // shown normally.
    if (v.geometry.size() == sizeof placement) {
        std::copy_n(v.geometry.data(), sizeof placement, reinterpret_cast<char*>(&placement));
        if (placement.length == sizeof placement) {
            placement.showCmd = SW_HIDE;  // shown below, once in its place
            SetWindowPlacement(hwnd_, &placement);
            // showCmd has just been overwritten, so the maximized state is read from the flags.
            show = (placement.flags & WPF_RESTORETOMAXIMIZED) ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
        }
    }
    ShowWindow(hwnd_, show);
    if (v.splitter >= 0) {
        // A bar beyond the window's width is put at its right edge, where it can still be grabbed.
        RECT client{};
        GetClientRect(hwnd_, &client);
        // The client width is read after ShowWindow, so it is that of the window as shown. With a
        // width of 800 and a 6 pixel bar, a saved 1200 becomes 794; the outer max keeps a very
        // narrow window from giving a negative position.
        OnSplitterMoved(std::max(0, std::min(v.splitter, static_cast<int>(client.right) - splitterWidth_)));
    }
    if (v.table) desktop_.Run(Command::ViewTable);
    desktop_.SetDropAddsToTree(store_.Text(setting::kDropAddsToTree).value_or("") == "1");
    // The call flips the pane, so it is made only while the pane is hidden.
    if (v.preview && !preview_.Visible()) TogglePreviewPane();
}

void MainWindow::SaveSettings() {
    RememberedView v;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // On failure the geometry stays empty, which RestoreSettings passes over because the size does
    // not match.
    if (GetWindowPlacement(hwnd_, &placement))
        v.geometry.assign(reinterpret_cast<const char*>(&placement), sizeof placement);
    v.splitter = splitterLeft_;
    v.table = list_.ViewMode() == ListMode::Report;
    v.preview = preview_.Visible();
    v.openFolder = dialogs_.OpenFolder();
    v.saveFolder = upkeep_.SaveFolder();
    SaveView(store_, v);
    store_.SetText(setting::kDropAddsToTree, desktop_.DropAddsToTree() ? "1" : "0");
}

}  // namespace qm::win32
