// What a desktop window is, without its toolkit: the dispatch of the command table's commands, one at a
// time, with long work's status and progress; opening archives; the tree's selection. A window draws,
// turns its events into these calls and implements DesktopWindow and WorkView.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Failure.h"
#include "desktop/Commands.h"
#include "desktop/LongWork.h"
#include "operations/App.h"

namespace qm {

struct SearchResults;
class EditHistory;
class ArchiveEdit;
struct EditResult;

/// An in-place rename the window is asked to start: in the list (`row`) or the tree (`node`), showing
/// `text` (UTF-8, the item's list caption or directory name) selected.
struct RenameRequest {
    bool inTree = false;
    std::int32_t row = -1;  // the list row, when !inTree
    NodeId node = kNoNode;  // the tree node, when inTree
    std::int32_t item = 0;  // the table item being renamed: give it back to Desktop::FinishRename
    std::string text;
};

/// The window's part of the commands: its services and the commands that are its own.
class DesktopWindow {
public:
    virtual ~DesktopWindow() = default;
    /// The window's services (its own or a test's); the layer puts its modal gate before the boxes and
    /// dialogs.
    virtual Services WindowServices() = 0;
    /// Before a box or dialog of a running command, once long work has shown its last state.
    virtual void BeforeModal() {}
    /// After every command: the views show the nodes and rows it added.
    virtual void Publish() {}
    /// After the outermost command ended and its end status is shown.
    virtual void CommandEnded() {}
    /// Exit: the window closes, and closing it ends the program.
    virtual void CloseWindow() = 0;
    /// The properties dialog with these lines (those of `quillmarsh-cli info`).
    virtual void ShowProperties(const std::vector<std::string>& lines) = 0;
    virtual void TogglePreviewPane() = 0;
    virtual void ClearRecentArchives() = 0;
    /// Verify, Compact and Create, with the window's progress dialog.
    virtual void RunUpkeep(Command command) = 0;
    /// An archive was opened (the recent list).
    virtual void ArchiveOpened() {}
    /// Item `item`'s data changed in place (Replace): a preview showing it reads it again.
    virtual void ItemDataChanged(std::int32_t /*item*/) {}
    /// Lists every match (path, size) and gives the item of the row the user chose; nullopt when closed
    /// without a choice (a window without such a list: at once).
    virtual std::optional<std::int32_t> ChooseSearchResult(const SearchResults&) { return std::nullopt; }

    // Editing.
    /// Starts the in-place edit of `request`'s row or node and returns at once; when the user ends it with
    /// Return (or by leaving the box) the window calls Desktop::FinishRename(request.item, text), with Esc
    /// nothing. False: the window cannot edit in place, and the layer asks for the name in the text input box.
    virtual bool StartRename(const RenameRequest&) { return false; }
    /// Whether the editing commands can act may have changed (an archive opened or closed, an edit, undo):
    /// the window re-reads Desktop::Enabled for its items and shows `reason` (why editing is greyed, ""
    /// when it is not) in the status bar's own part. Never the caption: it stays as it is.
    virtual void EditingStateChanged(std::string_view /*reason*/) {}
    /// Whether tree node `node` is expanded; a re-walk after an edit expands again the nodes that were.
    virtual bool NodeExpanded(NodeId /*node*/) const { return false; }
    /// The list row shown at the top (-1: unknown), and scrolling a row to the top, so that a re-walk keeps
    /// the list's place.
    virtual std::int32_t TopRow() const { return -1; }
    virtual void ScrollRowToTop(std::int32_t /*row*/) {}
    /// Watches the file at `path` (Open for Editing) until StopWatching or the window goes: when it is
    /// written (or, lacking change events, when the window is activated) the window calls
    /// Desktop::OnWatchedFileChanged(path). Several files may be watched at once.
    virtual void WatchFile(const std::string& /*path*/) {}
    virtual void StopWatching(const std::string& /*path*/) {}
};

/// A right-click on the list pops up the "Item(&I)" menu when the list has rows (none need be selected);
/// its commands act on the selection when chosen.
bool ShowsItemMenu(const ListControl& list);
/// A right-click on the tree pops up "Directory(&D)" when a node is selected (not the one under the mouse).
bool ShowsDirectoryMenu(const TreeControl& tree);

class Desktop;

/// The boxes and dialogs as the commands see them: each first shows the running command's last state and
/// ends the busy look; while the program ends, boxes are answered as closed (No for a question) and
/// dialogs as cancelled, without being shown.
class ModalGate final : public MessageBoxService, public DialogService {
public:
    explicit ModalGate(Desktop& desktop) : desktop_(desktop) {}
    int ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) override;
    int ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                            std::string_view detail) override;
    std::string BrowseForFolder(std::string_view title) override;
    std::optional<std::string> OpenFile(std::string_view title, std::string_view filter) override;
    std::vector<std::string> OpenFiles(std::string_view title, std::string_view filter) override;
    std::optional<std::string> InputText(std::string_view prompt, std::string_view title,
                                         std::string_view initial) override;

private:
    bool Open();
    Desktop& desktop_;
};

class Desktop {
    friend class ModalGate;

public:
    /// `app` and the window outlive this. `transformError` non-empty: no archive can be opened this run.
    Desktop(AppState& app, DesktopWindow& window, WorkView& view, std::string transformError = {},
            std::string homePage = {});
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    LongWork& Work() { return work_; }
    const LongWork& Work() const { return work_; }
    /// Whether a command's item acts: none while a command runs (then only Cancel and Esc act); else every
    /// standard item, and the editing ones (IsEditing) while the open archive can be edited (Undo and Redo
    /// while there is a step to go back or forward).
    bool Enabled(Command command) const;
    /// Whether a checkable item is checked (DropAddsToTree); the Preview Pane's check is the window's own.
    bool Checked(Command command) const;
    /// Why the editing commands are greyed ("No archive is open", "The archive ... was opened for reading
    /// only", the core's refusal); "" when the open archive can be edited.
    const std::string& EditingRefusal() const { return editRefusal_; }
    /// Runs the command; false when another one runs (nothing happens then).
    bool Run(Command command);

    void OpenArchive(std::string_view path);
    void OpenArchiveFromDialog();
    void OnFileDropped(std::string_view path);
    void OnTreeSelectionChanged(std::int32_t cause);
    /// Every match of a name search in the window's list; the chosen one shown in the tree and the list.
    void SearchAll();
    /// Once, when the window goes: the archive is closed.
    void OnMainWindowDestroying();

    // Editing. Each edit is one transaction, committed with long work's progress and Cancel; then the
    // archive is walked again, the tree's selection, expanded nodes and the list's selection and place kept
    // by path, and the status says what was done ("Added 1,204 files", "Deleted 3 items", "Renamed").
    // A failure is shown as a box titled "Error" with the core's cause as its detail; nothing is applied.
    /// The end of an in-place rename the window started (StartRename): item `item` takes the name `text`
    /// (UTF-8; a file's text is its list caption, "name.TYPE"). Nothing when it is unchanged or empty.
    void FinishRename(std::int32_t item, std::string_view text);
    /// Ctrl+V in the list or the tree: the file manager's files and folders (UTF-8 paths) added into the
    /// shown directory (the tree's selected node).
    void Paste(const std::vector<std::string>& paths);
    /// Whether a drop onto the tree adds (the DropAddsToTree setting, off by default); while it is off the
    /// tree refuses drops. Set by the window from its settings at start; the command toggles it.
    bool DropAddsToTree() const { return dropAddsToTree_; }
    void SetDropAddsToTree(bool on) { dropAddsToTree_ = on; }
    /// Files dropped onto tree node `node`: added into its directory when DropAddsToTree() (else nothing).
    void OnFilesDroppedOnNode(NodeId node, const std::vector<std::string>& paths);
    /// A file the window watches for Open for Editing was written: asks "NAME was changed. Update it in
    /// the archive?" (Yes / No) once per change; Yes replaces the item's data as an edit (undoable).
    void OnWatchedFileChanged(std::string_view path);
    /// The folder under which Open for Editing puts each file in a folder of its own (default: the
    /// temporary folder's "quillmarsh-editing").
    void SetEditingFolder(std::string folder) { editingFolder_ = std::move(folder); }
    const std::string& EditingFolder() const { return editingFolder_; }
    /// At start: removes the files of the editing folder that are unchanged since they were written (and
    /// their emptied folders); changed ones stay.
    void CleanEditingFolder();
    /// Names are shown, extracted, opened and searched in the encoding named `name` ("" = Automatic,
    /// "CP932", ...) from now on; false (nothing changes) for an unknown name or while a command runs.
    bool ChooseNameEncoding(std::string_view name);
    /// The lines of the properties dialog; none while no archive is open.
    std::vector<std::string> PropertiesLines() const;
    const std::string& TransformError() const { return transformError_; }

    /// The window's services with the modal gate.
    Services Bundle();
    /// Ends the program cleanly at any moment (SIGTERM): the running command is asked to stop, and no box
    /// or dialog is shown from now on. The window then closes itself.
    void Terminate();
    bool Terminating() const { return terminating_; }

    /// Runs `f(Services&)` as one command (nested calls run inside the outer one), then publishes the views.
    template <class F>
    void WithServices(F&& f) {
        work_.Begin();
        Services s = Bundle();
        f(s);
        window_.Publish();
        const bool outermost = work_.Depth() == 1;
        work_.End();
        if (outermost) window_.CommandEnded();
    }

private:
    /// Called when the archive opened, closed or was edited: the editing state and the window told.
    void UpdateEditingState();
    /// Another archive, or none, is open: the history and the files opened for editing are forgotten.
    void ArchiveChanged();

    // The editing flows (DesktopEdit.cpp).
    /// The views' place by path: the tree's selected directory and expanded nodes, the list's selected
    /// rows and top row.
    struct Place {
        bool hasNode = false;
        std::string node;
        std::vector<std::string> expanded;
        std::vector<std::string> rows;
        bool hasTop = false;
        std::string top;
    };
    /// What an edit changes in the place: rows to select, a node to expand, a path that moved.
    struct PlaceChange {
        std::vector<std::string> select;
        std::optional<std::string> expand;
        std::string movedFrom, movedTo;
    };
    /// Stages with `stage` and commits as one transaction, walks again keeping the views' place (changed
    /// by `change`), and shows `done(result)` as the status; a failure as a box whose text is `failed`.
    bool Edit(const char* failed, const std::function<Failure(ArchiveEdit&)>& stage,
              const std::function<std::string(const EditResult&)>& done, const PlaceChange& change = {});
    Place SavePlace(Services& s) const;
    void Rewalk(Services& s, const Place& place);
    /// After the command: the editing state told, and the end status shown.
    void AfterEdit();
    void ShowEditFailure(Services& s, const char* failed, const Failure& why);
    /// The tree's selected directory (the one the list shows; the root when none) and the list's selected
    /// items.
    std::int32_t ShownDirectory(Services& s) const;
    std::vector<std::int32_t> SelectedItems(Services& s) const;
    std::string PathOf(std::int32_t item) const;
    void AddFiles();
    void AddFolder();
    void Rename(bool inTree);
    void Delete(bool inTree);
    void NewFolder();
    void Step(bool undo);
    void AddPaths(std::int32_t dir, const std::vector<std::string>& paths);
    void OpenForEditing();
    /// The history ends; `why` non-empty: the status says so.
    void EndHistory(std::string_view why = {});
    /// Files opened for editing: the item they came from and what they held when written.
    struct EditedFile {
        std::string path;      // the file in its own folder
        std::int32_t item;     // the item it was written from (an index of the table at that time)
        std::string itemPath;  // that item's path, which later walks resolve again
        std::string written;   // a digest of what it held when last written or taken into the archive
    };
    std::vector<EditedFile> edited_;

    AppState& app_;
    DesktopWindow& window_;
    LongWork work_;
    std::string transformError_;
    std::string homePage_;
    ModalGate gate_{*this};
    bool destroyed_ = false;
    bool terminating_ = false;
    std::string editRefusal_;
    bool dropAddsToTree_ = false;
    std::string editingFolder_;
    std::unique_ptr<EditHistory> history_;
    std::string endStatus_;  // shown once the command has ended
};

}  // namespace qm
