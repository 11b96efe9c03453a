/*
 * Turns the window's commands and events into calls of the operations layer, wrapped in
 * WithServices so that long work begins and ends around them and the views are published. Run asks
 * Enabled first, which weighs the running work, editRefusal_ and the undo history. When another
 * archive is opened or the open one is closed, ArchiveChanged drops what belonged to it, and
 * UpdateEditingState then works out the refusal afresh and tells the window. Boxes and dialogs
 * pass through ModalGate, which shares terminating_ with the rest and answers for the user once
 * the program is ending.
 */
#include "desktop/Desktop.h"

#include <filesystem>

#include "base/File.h"
#include "desktop/EditHistory.h"
#include "desktop/Lifecycle.h"
#include "desktop/SearchResults.h"
#include "operations/Browse.h"
#include "operations/Edit.h"
#include "operations/Extract.h"
#include "operations/Info.h"
#include "operations/OpenItem.h"
#include "operations/Replace.h"
#include "operations/Search.h"
#include "platform/Platform.h"

namespace qm {

// The refusal is worked out here so that Enabled has an answer for the editing commands before
// UpdateEditingState has first run.
Desktop::Desktop(AppState& app, DesktopWindow& window, WorkView& view, std::string transformError, std::string homePage)
    : app_(app),
      window_(window),
      work_(view),
      transformError_(std::move(transformError)),
      homePage_(std::move(homePage)),
      history_(std::make_unique<EditHistory>()) {
    // The window is not told here: it may still be being made.
    editRefusal_ = ArchiveEdit(app_).Refusal().Text();
}

// Defined here because the header merely declares EditHistory, and the unique_ptr needs the
// complete type to delete it.
Desktop::~Desktop() = default;

bool ShowsItemMenu(const ListControl& list) { return list.RowCount() > 0; }

bool ShowsDirectoryMenu(const TreeControl& tree) { return tree.NodeCount() > 0 && tree.SelectedNode() != kNoNode; }

// False once the program is ending; the callers turn that into the answer of a closed box or
// cancelled dialog. Without running work there is no busy look to end, and the box is shown
// directly.
bool ModalGate::Open() {
    if (desktop_.terminating_) return false;
    if (desktop_.work_.Running()) {
        // The work goes first: the window's BeforeModal expects the last state to be on screen
        // already.
        desktop_.work_.BeforeModal();
        desktop_.window_.BeforeModal();
    }
    return true;
}

int ModalGate::ShowMessage(std::string_view text, std::string_view title, std::uint32_t flags) {
    // The low four bits hold the box type, so the icon bits must be masked off. MB_YESNO |
    // MB_ICONEXCLAMATION is 0x34, which masks to 4, MB_YESNO, and gives IDNO; MB_ICONERROR alone
    // masks to 0 and gives IDOK.
    if (!Open()) return (flags & 0x0Fu) == MB_YESNO ? IDNO : IDOK;
    return desktop_.window_.WindowServices().messages.ShowMessage(text, title, flags);
}

int ModalGate::ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                                   std::string_view detail) {
    if (!Open()) return (flags & 0x0Fu) == MB_YESNO ? IDNO : IDOK;
    return desktop_.window_.WindowServices().messages.ShowDetailedMessage(text, title, flags, detail);
}

std::string ModalGate::BrowseForFolder(std::string_view title) {
    if (!Open()) return {};
    return desktop_.window_.WindowServices().dialogs.BrowseForFolder(title);
}

std::optional<std::string> ModalGate::OpenFile(std::string_view title, std::string_view filter) {
    if (!Open()) return std::nullopt;
    return desktop_.window_.WindowServices().dialogs.OpenFile(title, filter);
}

std::vector<std::string> ModalGate::OpenFiles(std::string_view title, std::string_view filter) {
    if (!Open()) return {};
    return desktop_.window_.WindowServices().dialogs.OpenFiles(title, filter);
}

std::optional<std::string> ModalGate::InputText(std::string_view prompt, std::string_view title,
                                                std::string_view initial) {
    if (!Open()) return std::nullopt;
    return desktop_.window_.WindowServices().dialogs.InputText(prompt, title, initial);
}

// gate_ stands in twice, for the message boxes and for the dialogs, so an operation given this
// bundle cannot show either past the gate. The other services are the window's own.
Services Desktop::Bundle() {
    const Services s = window_.WindowServices();
    return Services{s.tree, s.list, gate_, s.status, gate_, s.shell, s.progress};
}

void Desktop::Terminate() {
    // Set before the cancel is requested, so that a command which answers the cancel with a box
    // already finds the gate shut.
    terminating_ = true;
    work_.RequestCancel();
}

// The tests go from general to particular: with an archive that refuses editing, Undo is off even
// if the history still holds a step.
bool Desktop::Enabled(Command command) const {
    if (work_.Running()) return false;
    if (!IsEditing(command)) return true;
    if (!editRefusal_.empty()) return false;
    if (command == Command::Undo) return history_->CanUndo();
    if (command == Command::Redo) return history_->CanRedo();
    return true;
}

bool Desktop::Checked(Command command) const { return command == Command::DropAddsToTree && dropAddsToTree_; }

// True means that the command was dispatched, not that it succeeded or that the user went through
// with it.
bool Desktop::Run(Command command) {
    if (!Enabled(command)) return false;  // a shortcut while a command runs starts nothing
    switch (command) {
        case Command::OpenArchive:
            OpenArchiveFromDialog();
            break;
        case Command::CloseArchive:
            WithServices([&](Services& s) { CloseArchive(app_.table, app_.reader, s.tree, s.list); });
            // Before UpdateEditingState, because the window then re-reads Enabled, which must find
            // the history already empty to grey Undo and Redo.
            ArchiveChanged();
            UpdateEditingState();
            break;
        case Command::Exit:
            window_.CloseWindow();
            break;
        case Command::SearchItem:
            WithServices([&](Services& s) { SearchItem(app_, s); });
            break;
        case Command::SearchNext:
            WithServices([&](Services& s) { SearchNext(app_, s); });
            break;
        case Command::SearchAll:
            SearchAll();
            break;
        case Command::ViewList:
            WithServices([&](Services& s) { SetListMode(app_, s, ListMode::List); });
            break;
        case Command::ViewTable:
            WithServices([&](Services& s) { SetListMode(app_, s, ListMode::Report); });
            break;
        case Command::ExtractDirectory:
            WithServices([&](Services& s) { ExtractSelectedDirectory(app_, s); });
            break;
        case Command::OpenItem:
            WithServices([&](Services& s) { OpenSelectedItem(app_, s); });
            break;
        case Command::ExtractSelected:
            WithServices([&](Services& s) { ExtractSelectedItems(app_, s); });
            break;
        case Command::ExtractAll:
            WithServices([&](Services& s) { ExtractAllItems(app_, s); });
            break;
        case Command::Replace: {
            // It rewrites a record in place, which the earlier trees may share: their history ends.
            const std::optional<LoadedState> was = app_.walk.loaded;
            std::int32_t replaced = 0;
            WithServices([&](Services& s) { replaced = ReplaceSelectedItem(app_, s); });
            // While the loaded state still equals `was`, the history is kept.
            if (app_.walk.loaded != was) EndHistory();
            // The result is the number of the item whose data changed, 0 for none.
            if (replaced != 0) window_.ItemDataChanged(replaced);
            break;
        }
        case Command::About:
            WithServices([&](Services& s) { ShowAbout(s, homePage_); });
            break;
        case Command::Properties:
            if (const std::vector<std::string> lines = PropertiesLines(); !lines.empty()) window_.ShowProperties(lines);
            break;
        case Command::ClearRecent:
            window_.ClearRecentArchives();
            break;
        case Command::PreviewPane:
            window_.TogglePreviewPane();
            break;
        case Command::Compact:
            // A history step is a root's position and size in the file, which compacting need not
            // preserve. The steps go before the work starts, and the window is told so that Undo
            // and Redo grey.
            EndHistory();
            UpdateEditingState();
            window_.RunUpkeep(command);
            break;
        case Command::Verify:
        case Command::Create:
            window_.RunUpkeep(command);
            break;
        case Command::AddFiles:
            AddFiles();
            break;
        case Command::AddFolder:
        case Command::AddFolderToDirectory:
            // Both commands add into the directory the tree has selected, so one flow serves them.
            AddFolder();
            break;
        case Command::RenameItem:
            Rename(false);
            break;
        case Command::RenameDirectory:
            Rename(true);
            break;
        case Command::DeleteItems:
            Delete(false);
            break;
        case Command::DeleteDirectory:
            Delete(true);
            break;
        case Command::OpenForEditing:
            OpenForEditing();
            break;
        case Command::NewFolder:
            NewFolder();
            break;
        case Command::Undo:
            Step(true);
            break;
        case Command::Redo:
            Step(false);
            break;
        case Command::DropAddsToTree:
            dropAddsToTree_ = !dropAddsToTree_;
            break;
    }
    return true;
}

void Desktop::OpenArchive(std::string_view path) {
    WithServices([&](Services& s) { qm::OpenArchive(app_, s, path, transformError_); });
    ArchiveChanged();
    UpdateEditingState();
    // Told only while the reader holds an archive, so an open that leaves none does not reach the
    // recent list.
    if (app_.reader.IsOpen()) window_.ArchiveOpened();
}

void Desktop::OpenArchiveFromDialog() {
    // A cancelled dialog leaves the history.
    bool chosen = false;
    WithServices([&](Services& s) { chosen = qm::OpenArchiveFromDialog(app_, s, transformError_); });
    // `chosen` speaks of the dialog alone; whether the file could be opened is asked of the reader
    // below.
    if (!chosen) return;
    ArchiveChanged();
    UpdateEditingState();
    if (app_.reader.IsOpen()) window_.ArchiveOpened();
}

void Desktop::OnFileDropped(std::string_view path) {
    WithServices([&](Services& s) { qm::OnFileDropped(app_, s, path, transformError_); });
    ArchiveChanged();
    UpdateEditingState();
    if (app_.reader.IsOpen()) window_.ArchiveOpened();
}

void Desktop::OnTreeSelectionChanged(std::int32_t cause) {
    // A selection change that arrives during a command nests inside it, and CommandEnded still
    // comes once, from the outermost.
    WithServices([&](Services& s) { qm::OnTreeSelectionChanged(app_, s, cause); });
}

// Two commands with the result list between them, so that no work counts as running while the user
// chooses. The program may begin to end during the search or while the list is up, hence the two
// tests of terminating_.
void Desktop::SearchAll() {
    std::optional<SearchResults> results;
    WithServices([&](Services& s) { results = AskAndFindAll(app_, s); });
    if (!results || terminating_) return;
    const std::optional<std::int32_t> chosen = window_.ChooseSearchResult(*results);
    if (chosen && !terminating_) WithServices([&](Services& s) { ShowResult(app_, s, *chosen); });
}

void Desktop::OnMainWindowDestroying() {
    if (destroyed_) return;
    // Set before the archive is closed, so that a second call, even one arising from the closing
    // itself, does nothing.
    destroyed_ = true;
    WithServices([&](Services& s) { qm::OnMainWindowDestroying(app_, s); });
    history_->Clear();
    edited_.clear();  // the window, going, watches nothing more
}

bool Desktop::ChooseNameEncoding(std::string_view name) {
    if (work_.Running()) return false;
    std::optional<NameEncoding> encoding = NameEncoding::Named(std::string(name));
    if (!encoding) return false;
    // Named settles whether the name is known; for the automatic choice its result is dropped and
    // the encoding is derived from the table instead. Rows and nodes already shown are not redrawn
    // here.
    app_.encoding = name.empty() ? AutomaticNameEncoding(app_.table) : std::move(*encoding);
    return true;
}

std::vector<std::string> Desktop::PropertiesLines() const {
    if (!app_.reader.IsOpen()) return {};
    return ArchiveInfoLines(app_, app_.reader.VolumePath(0), app_.encoding);  // volume 0: the main file
}

void Desktop::ArchiveChanged() {
    history_->Clear();
    // Files opened for editing came from the archive that was open: no longer updated.
    for (const EditedFile& f : edited_) window_.StopWatching(f.path);
    edited_.clear();
}

void Desktop::UpdateEditingState() {
    editRefusal_ = ArchiveEdit(app_).Refusal().Text();
    // A volume that cannot be written: an update of its files' data would fail.
    for (const std::int32_t v : app_.walk.volumesMet) {
        // The first reason found stands: the edit's own refusal comes before the volumes, and one
        // unwritable volume is enough.
        if (!editRefusal_.empty()) break;
        const std::string path = app_.reader.VolumePath(v);
        std::error_code ec;
        // A missing volume, or one whose existence cannot be determined, is passed over and does
        // not by itself grey editing.
        if (!std::filesystem::exists(platform::PathFromUtf8(path), ec)) continue;
        File volume;
        // Opening for reading and writing is itself the test; nothing is written.
        if (!volume.Open(platform::PathFromUtf8(path), File::Mode::ReadWrite))
            editRefusal_ = Failure{Cause::Other, path, "The volume cannot be written: " + volume.LastError()}.Text();
    }
    // Told even when the reason is unchanged, since Undo and Redo may have changed with the
    // history.
    window_.EditingStateChanged(editRefusal_);
}

}  // namespace qm
