// The Windows desktop program's one window: tree, splitter bar, virtual list and status bar under the
// menu bar from the resource script. It draws and turns its events into the desktop layer's calls, which
// run the commands as they do for the Qt program.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Controls.h"
#include "FileLists.h"
#include "FilterBox.h"
#include "PreviewPane.h"
#include "RegistryStore.h"
#include "Upkeep.h"
#include "desktop/Desktop.h"

namespace qm::win32 {

class MainWindow final : public DesktopWindow, public WorkView {
public:
    MainWindow(AppState& app, NameEncoding encoding, std::string transformError);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    /// Creates the window with its controls (not yet visible); false when the system refused.
    bool Create(HINSTANCE instance);
    /// Shows the window and opens `archive` once it is on screen.
    void OnMainWindowCreated(const std::optional<std::string>& archive);
    HWND Handle() const { return hwnd_; }

    /// Test hook: once the window is up, selects the root, writes what the window shows to `path` and
    /// closes the window.
    void ReportAndCloseWhenShown(std::wstring path) { reportPath_ = std::move(path); }
    /// Test hook: asks the running command to stop as the status bar shows the extraction of file `n`
    /// (from 1), as Esc would.
    void CancelAtFile(std::int64_t n) { statusTap_.cancelAt = n; }
    /// Test hook: appends a line to `path` for each focus change, context menu, command, box, status text
    /// and opened archive, each after the milliseconds since the first line; the shell opens nothing then.
    void TraceTo(std::wstring path) {
        tracePath_ = std::move(path);
        shell_.SetTrace([this](const std::string& target) { Trace("open " + target); });
        messages_.SetTrace([this](const std::string& text) { Trace("box " + text); });
        dialogs_.SetTrace([this](const std::string& line) { Trace(line); });
    }
    /// Test hook: the folder browser answers `folder` without showing.
    void AnswerFolder(std::string folder) { dialogs_.AnswerFolder(std::move(folder)); }
    /// Test hook: the dialog choosing files to add answers `files` without showing.
    void AnswerFiles(std::vector<std::string> files) { dialogs_.AnswerFiles(std::move(files)); }
    /// Test hook: after the report, edits the archive as a user would (adds `file` to the root through
    /// the dialog, renames it in place in the list, deletes it, undoes twice) and appends to the report the
    /// tree and the root's rows after each step, with a copy of the archive's files as they were then in
    /// `snapshots`/stepN.
    void EditAfterReport(std::string file, std::wstring snapshots) {
        editFile_ = std::move(file);
        editSnapshots_ = std::move(snapshots);
    }

    Services WindowServices() override;
    void Publish() override {
        list_.Sync();
        UpdatePreview();
    }
    void CommandEnded() override;
    void CloseWindow() override { DestroyWindow(hwnd_); }
    void ShowProperties(const std::vector<std::string>& lines) override;
    void TogglePreviewPane() override;
    void ClearRecentArchives() override;
    void RunUpkeep(Command command) override;
    void ArchiveOpened() override;
    std::optional<std::int32_t> ChooseSearchResult(const SearchResults& results) override;
    bool StartRename(const RenameRequest& request) override;
    void EditingStateChanged(std::string_view reason) override;
    bool NodeExpanded(NodeId node) const override { return tree_.Expanded(node); }
    std::int32_t TopRow() const override { return list_.TopRow(); }
    void ScrollRowToTop(std::int32_t row) override { list_.ScrollRowToTop(row); }
    void WatchFile(const std::string& path) override;
    void StopWatching(const std::string& path) override;

    void ShowStatus(std::string_view text) override;
    void ShowProgress(int percent) override;
    void ShowBusy(bool busy) override;
    void Pump() override;

private:
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK SplitterProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK ListSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR self);
    static LRESULT CALLBACK TreeSubclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                         DWORD_PTR self);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void OnCreate();
    LRESULT OnNotify(const NMHDR& header);
    void OnCommand(int id);
    /// LVN_BEGINDRAG: the selected files handed to the drop target, read from the archive as it asks.
    void StartDragOut();
    void LayoutControls();
    /// Fonts, pictures, the splitter and the columns at `dpi`, from the figures they had at `dpi_`.
    void ApplyDpi(UINT dpi);
    void OnSplitterMoved(int newLeft);
    void OpenArchive(const std::string& path);
    void PopUp(int menuPosition, POINT at);
    /// The tree's or the list's context menu: at the cursor, or at the selection when asked for with the
    /// keyboard.
    void OnContextMenu(HWND control, bool fromKeyboard);
    /// Tab and Shift+Tab move between the controls; Shift+F10 and the Menu key open a context menu.
    bool OnKey(const MSG& message);
    void MoveFocus(bool backwards);
    /// The entries made at run time: a recent archive, a name encoding; false for any other identifier.
    bool OnRuntimeEntry(UINT id);
    /// The remembered placement, splitter, view and folders; saved as the window goes.
    void RestoreSettings();
    void SaveSettings();
    void Trace(const std::string& line);
    void WriteReport();
    /// The preview pane shows the list's first selected row.
    void UpdatePreview();
    /// The editing keys (F2, Del, Ctrl+Z, Ctrl+Y, Ctrl+V) while the tree or the list has the focus.
    bool OnEditingKey(const MSG& message);
    /// LVN_ENDLABELEDIT and TVN_ENDLABELEDIT: the new name, handed on once the control is done with it.
    void OnRenameEnded(const wchar_t* text);
    /// Closes an open name editor as Esc would: before another command, whose edit would make the item
    /// being renamed another.
    void CancelRename();
    /// The editing items greyed or not, and the drop setting's check, as the desktop layer says now.
    void RefreshEditingItems();
    /// The watched files written since the last look, each asked about once.
    void CheckWatchedFiles();
    /// A watched file's folder changed: a look once the window's messages allow it.
    void NoteWatchEvent();
    /// The editing messages (renames ended, watched files, the label editors' notifications); false for
    /// the others.
    bool OnEditingMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    /// The test hook's edits (EditAfterReport); appends each step's state to `out`.
    void RunEditScript(std::string& out);
    /// Messages delivered until `done` holds or ten seconds passed.
    bool PumpUntil(const std::function<bool()>& done);

    AppState& app_;
    // Set once every member is made: the desktop layer may call the window while it is being made.
    bool constructed_ = false;
    Desktop desktop_;
    LongWork& work_;
    // The commands' status texts on their way to the long work, where the test hook looks at them.
    struct StatusTap final : StatusService {
        explicit StatusTap(LongWork& w) : work(w) {}
        void SetStatusText(std::string_view text) override {
            work.SetStatusText(text);
            if (cancelAt > 0 && work.Running() && work.ItemsStarted() >= cancelAt) {
                cancelAt = 0;
                work.RequestCancel();
            }
        }
        LongWork& work;
        std::int64_t cancelAt = 0;
    } statusTap_{work_};
    bool closePending_ = false;  // closing was asked for while a command ran
    Tree tree_;
    List list_;
    FilterBox filter_;
    Status status_;
    Messages messages_;
    Dialogs dialogs_;
    Shell shell_;
    Upkeep upkeep_;
    RegistryStore store_;
    RecentArchives recent_{&store_};
    PreviewPane preview_;
    HINSTANCE instance_ = nullptr;
    HWND hwnd_ = nullptr;
    HWND splitter_ = nullptr;
    HMENU contextMenus_ = nullptr;
    HACCEL accelerators_ = nullptr;
    HFONT font_ = nullptr;
    UINT dpi_ = 96;
    int splitterLeft_ = 0;
    int splitterWidth_ = 0;
    int dragOffset_ = -1;
    HWND focus_ = nullptr;  // the control that has (or last had) the keyboard focus
    std::wstring reportPath_;
    std::wstring tracePath_;
    std::int32_t renameItem_ = -1;  // the item whose name is being edited in place, -1 for none
    bool renaming_ = false;
    FileWatch watch_;
    std::string watched_;  // the file last watched
    std::string editFile_;
    std::wstring editSnapshots_;

    friend int RunMessageLoop(MainWindow& window);
};

/// Delivers messages (with the window's shortcuts) until the window is gone.
int RunMessageLoop(MainWindow& window);

}  // namespace qm::win32
