// The main window: tree, splitter bar, file list and status bar, the menus, and the handlers that turn
// Qt events into the program's operations. Holds no archive logic of its own.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "archive/NameEncoding.h"
#include "desktop/Commands.h"
#include "desktop/Desktop.h"
#include "desktop/LongWork.h"
#include "operations/App.h"
#include "ui/Controls.h"
#include "ui/DragOut.h"
#include "ui/FileWatch.h"
#include "ui/QtServices.h"
#include "ui/Settings.h"

class QLabel;
class QMenu;
class QMimeData;
class QActionGroup;
class QKeyEvent;
class QProgressBar;
class QPushButton;

namespace qm {

/// The vertical bar between tree and list; dragging it reports the new left edge.
class SplitterBar final : public QWidget {
public:
    explicit SplitterBar(QWidget* parent);
    std::function<void(std::int32_t ignored, std::int32_t newLeft)> onMoved;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int grab_ = -1;
};

/// The system's coarse monotonic clock (a few milliseconds' resolution, against the throttle's 50 ms): the
/// walk asks whether to stop before each entry, so a million entries read the clock a million times, at
/// a fifth of the precise clock's cost.
class CoarseClock final : public Clock {
public:
    TimePoint Now() const override;
};

class MainWindow final : public QMainWindow,
                         private StatusService,
                         private ProgressSink,
                         private WorkView,
                         private DesktopWindow {
public:
    /// `app` outlives the window and takes `encoding` as its own: names are shown, extracted, opened and
    /// searched in it. `transformError` non-empty: no archive can be opened this run.
    MainWindow(AppState& app, NameEncoding encoding, std::string transformError = {});
    ~MainWindow() override;

    /// Lays out the controls, empties them, shows the window and opens `firstArgument` when given.
    void OnMainWindowCreated(std::optional<std::string> firstArgument);
    void OpenArchive(const std::string& path);
    void OpenArchiveFromDialog();
    void OnFileDropped(const std::string& path);
    void OnMainWindowDestroying();
    void LayoutControls();
    void OnSplitterMoved(std::int32_t ignored, std::int32_t newLeft);
    void ExitProgram();
    void ShowAbout();
    void OnListRightClick();
    void OnTreeRightClick();
    void OnListDoubleClick();
    /// Runs a command of the table; nothing while another runs.
    void Run(Command command);
    /// Ctrl+V in the list or the tree: the files and folders on the clipboard added into the shown directory.
    void PasteClipboard();
    /// The status bar's own part that says why the editing items are greyed (hidden when they are not).
    QLabel* EditingReasonLabel() const { return editReason_; }
    /// Where Open for Editing puts its files (default: the temporary folder's "quillmarsh-editing").
    void SetEditingFolder(const std::string& folder) { desktop_.SetEditingFolder(folder); }
    /// At the program's start: the files that Open for Editing left and that are unchanged are removed.
    void CleanEditingFolder() { desktop_.CleanEditingFolder(); }
    /// Prints "tree painted: N items" to `out`, once, after the first paint that shows the tree of an
    /// opened archive has reached the window (--report-painted, a diagnostic for start-up timing).
    void ReportTreePainted(std::FILE* out = stdout);
    /// The files watched for Open for Editing.
    FileWatch& Watch() { return watch_; }

    /// Ends the program at once and cleanly (SIGTERM, SIGINT): the running command is cancelled, a box or
    /// dialog shown is closed and no further one comes up, then the window closes as by Exit.
    void Terminate();
    bool Terminating() const { return desktop_.Terminating(); }

    /// Replaces the modal services (message boxes, dialogs, shell); nullptr restores the Qt ones.
    void SetServices(MessageBoxService* messages, DialogService* dialogs, ShellService* shell);
    /// Also tells `observer` every status text (tests).
    void SetStatusObserver(StatusService* observer) { statusObserver_ = observer; }

    QAction* Action(Command command) const { return actions_[static_cast<std::size_t>(command)]; }
    const std::vector<QMenu*>& Menus() const { return menus_; }
    QMenu* ItemMenu() const { return itemMenu_; }
    QMenu* DirectoryMenu() const { return directoryMenu_; }
    /// The menu that the last right-click popped up (nullptr: none).
    QMenu* LastPopup() const { return lastPopup_; }
    QtTree& Tree() { return tree_; }
    QtList& List() { return list_; }
    SplitterBar* Splitter() const { return splitter_; }
    QWidget* ClientArea() const { return client_; }
    QLabel* StatusLabel() const { return statusLabel_; }
    QProgressBar* ProgressBar() const { return progress_; }
    QPushButton* CancelButton() const { return cancel_; }
    /// The additions after the standard items: View's "Preview Pane" and name encodings, File's "Properties...".
    QAction* PreviewAction() const { return previewAction_; }
    QAction* PropertiesAction() const { return propertiesAction_; }
    /// The View menu's encoding choice for a name ("" = Automatic, "CP932", ...).
    QAction* EncodingAction(const std::string& name) const;
    class PreviewPane* Preview() const {
        return preview_;
    }
    /// Shows names in `encoding` at once and uses it for every operation from now on.
    void SetNameEncoding(const NameEncoding& encoding);
    /// The lines that the properties dialog shows (those of `quillmarsh-cli info`).
    std::vector<std::string> PropertiesLines() const { return desktop_.PropertiesLines(); }
    void ShowProperties() { desktop_.Run(Command::Properties); }
    /// Whether a command runs (its handler has not returned yet).
    bool CommandRunning() const { return desktop_.Work().Running(); }
    /// Asks the running command to stop between two items.
    void RequestCancel() { desktop_.Work().RequestCancel(); }
    /// The clock that throttles the status during a command (nullptr: the window's own, CoarseClock).
    void SetWorkClock(const Clock* clock) { desktop_.Work().SetClock(clock ? clock : &coarseClock_); }
    /// The idle status: the directory's files and their size, and the selection's.
    QString IdleStatus() const;
    /// The services the commands use: the window's, with the modal gate.
    Services Bundle() { return desktop_.Bundle(); }

    /// Drag-out: the selected files extracted into the drag's private temporary folder (a large selection
    /// with the busy status, progress and Cancel), as file URLs. nullptr when there is nothing to drag, or
    /// after a failure (its message shown) or a cancel.
    std::unique_ptr<QMimeData> PrepareDragOut();
    /// Prepares the data and runs the drag, when the mouse button is still held.
    void StartDragOut();
    /// The temporary folder of the last drag ("" when none).
    std::string DragFolder() const { return dragCache_.Folder(); }

    /// The recent-archives list, most recent first, and its File menu entries (the last clears it).
    QStringList RecentArchives() const;
    QList<QAction*> RecentActions() const;
    void ClearRecentArchives() override;
    QtDialogs& QtDialogService() { return qtDialogs_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void SetStatusText(std::string_view text) override;
    void Progress(std::int64_t done, std::int64_t total) override;
    bool Cancelled() override;
    void ItemStarted() override;
    void ShowStatus(std::string_view text) override;
    void ShowProgress(int percent) override;
    void ShowBusy(bool busy) override;
    void Pump() override;
    void Publish() override;
    void CommandEnded() override;
    void CloseWindow() override { close(); }
    void ShowProperties(const std::vector<std::string>& lines) override;
    void TogglePreviewPane() override;
    void RunUpkeep(Command command) override;
    void ArchiveOpened() override {
        NoteOpened();
        SetNameEncoding(app_.encoding);  // Automatic: the encoding detected from the names just read
    }
    void ItemDataChanged(std::int32_t) override { UpdatePreview(); }
    std::optional<std::int32_t> ChooseSearchResult(const SearchResults& results) override;
    bool StartRename(const RenameRequest& request) override;
    void EditingStateChanged(std::string_view reason) override;
    bool NodeExpanded(NodeId node) const override;
    std::int32_t TopRow() const override;
    void ScrollRowToTop(std::int32_t row) override;
    void WatchFile(const std::string& path) override { watch_.Watch(path); }
    void StopWatching(const std::string& path) override { watch_.Stop(path); }
    Services WindowServices() override;
    /// Whether a rename box is open (a question box now would take its focus, and so commit it).
    bool RenameOpen();
    /// The editing keys and Ctrl+V while the list's view or the tree has the focus; true when taken.
    bool OnViewKey(QKeyEvent* event, KeyFocus focus);
    /// The editing items enabled as the desktop layer says, the drop setting's check and the tree's drops,
    /// and the reason shown; nothing while a command runs (its end calls it again).
    void RefreshEditing();
    void BeforeModal() override;
    /// The list's rows, their order or the selection changed.
    void OnListChanged();
    /// The menu bar from the command table.
    void BuildMenus();
    QAction* AddItem(QMenu* menu, Command command);
    void UpdatePreview();
    void Popup(QMenu* menu);
    /// Reads what the settings file remembers (before the window is shown) and writes it back at the end.
    void RestoreSettings();
    void RestoreLayout();
    void SaveSettings();
    /// Puts the open archive first in the recent list and stores the list at once.
    void NoteOpened();
    void RefreshRecentMenu();
    /// Runs an operation with the services and then shows the rows and nodes it added.
    template <class F>
    void WithServices(F&& f) {
        desktop_.WithServices(std::forward<F>(f));
    }

    AppState& app_;
    QWidget* client_;
    QtTree tree_;
    QtList list_;
    SplitterBar* splitter_;
    QLabel* statusLabel_;
    QProgressBar* progress_;
    QPushButton* cancel_;
    QAction* escape_ = nullptr;
    class PreviewPane* preview_ = nullptr;
    QAction* previewAction_ = nullptr;
    QAction* propertiesAction_ = nullptr;
    QActionGroup* encodings_ = nullptr;
    QAction* recentSeparator_ = nullptr;
    QList<QAction*> recentActions_;
    QAction* clearRecent_ = nullptr;
    QtSettingsStore store_;
    qm::RecentArchives recent_{&store_};
    int restoredSplitter_ = -1;
    QByteArray restoredListSplit_;
    bool geometryRestored_ = false;
    QtDragFolder dragFolder_;
    DragOutCache dragCache_{dragFolder_};
    QtMessageBoxes qtMessages_;
    QtDialogs qtDialogs_;
    QtShell qtShell_;
    MessageBoxService* messages_;
    DialogService* dialogs_;
    ShellService* shell_;
    StatusService* statusObserver_ = nullptr;
    std::array<QAction*, kAllCommandCount> actions_{};
    class UpkeepMenu* upkeep_ = nullptr;
    std::vector<QMenu*> menus_;
    QMenu* itemMenu_ = nullptr;
    QMenu* directoryMenu_ = nullptr;
    QMenu* lastPopup_ = nullptr;
    bool destroyed_ = false;
    QLabel* editReason_ = nullptr;  // before desktop_, which tells the editing state as it is made
    FileWatch watch_;
    CoarseClock coarseClock_;  // before desktop_, whose long work reads it

    Desktop desktop_;
    bool closePending_ = false;
    bool reportPaint_ = false;
    QPointer<QWidget> focusBefore_;
};

}  // namespace qm
