// The editing commands of the desktop layer: each edit one transaction, then the archive walked again
// with the views kept in place by path; undo and redo over this run's roots; Open for Editing.
#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <system_error>
#include <unordered_map>

#include "base/File.h"
#include "base/Texts.h"
#include "desktop/Desktop.h"
#include "desktop/EditHistory.h"
#include "desktop/EditTexts.h"
#include "operations/Browse.h"
#include "operations/Edit.h"
#include "operations/Extract.h"
#include "operations/ItemNames.h"
#include "platform/Platform.h"

namespace qm {

namespace fs = std::filesystem;

namespace edit_text {

// One takes the singular and other counts the plural: 1 gives "1 file", 0 gives "0 files", 1204
// gives "1,204 files".
std::string Counted(std::int64_t n, const char* one, const char* many) {
    return Grouped(n) + " " + (n == 1 ? one : many);
}
std::string DeleteQuestion(std::int64_t items) { return "Delete " + Counted(items, "item", "items") + "?"; }
std::string Adding(std::int64_t files) { return "Adding " + Counted(files, "file", "files") + " ..."; }
std::string Added(std::int64_t files) { return "Added " + Counted(files, "file", "files"); }
std::string Deleted(std::int64_t items) { return "Deleted " + Counted(items, "item", "items"); }
std::string UpdateQuestion(const std::string& name) { return name + " was changed. Update it in the archive?"; }

}  // namespace edit_text

namespace {

// The generic form separates with '/' on Windows too, as Join and the paths in the archive do.
// u8string yields char8_t, so the bytes are copied into a plain string.
std::string Utf8Of(const fs::path& path) {
    const std::u8string s = path.generic_u8string();
    return std::string(s.begin(), s.end());
}

// The root's path is empty, so a name in the root stands alone, without a leading slash.
std::string Join(const std::string& dir, std::string_view name) {
    return dir.empty() ? std::string(name) : dir + "/" + std::string(name);
}

// Names an item by its table index, 12 as "#12", so that neither its name nor the encoding matters
// in finding it.
std::string Item(std::int32_t index) { return "#" + std::to_string(index); }

// `path` with a leading `from` (a whole component run) replaced by `to`.
void Moved(std::string& path, const std::string& from, const std::string& to) {
    // Empty is PlaceChange's default: the edit moved nothing.
    if (from.empty()) return;
    // With `from` "a/b" and `to` "a/c", "a/b/x" becomes "a/c/x"; "a/bc" stays, because the
    // character after the prefix is 'c' and not '/'.
    if (path == from)
        path = to;
    else if (path.size() > from.size() && path.compare(0, from.size(), from) == 0 && path[from.size()] == '/')
        path = to + path.substr(from.size());
}

// What a file holds, to tell a save from no change: its size and an FNV-1a digest; "" when unreadable.
std::string Digest(const std::string& path) {
    std::vector<std::uint8_t> data;
    if (!ReadWholeFile(platform::PathFromUtf8(path), data, nullptr, std::int64_t{1} << 31)) return {};
    std::uint64_t h = 1469598103934665603ull;
    // Unsigned multiplication wraps at 64 bits, as the hash intends. An empty file still gives
    // "0:" and the starting value, so "" remains free to mean unreadable.
    for (const std::uint8_t b : data) h = (h ^ b) * 1099511628211ull;
    return std::to_string(data.size()) + ":" + std::to_string(h);
}

// CleanEditingFolder looks for this name and leaves it out when counting a folder's files. Folders
// marked under another name would be left in place.
constexpr const char* kWrittenMark = ".quillmarsh-written";

fs::path EditingBase(const std::string& folder) {
    std::error_code ec;
    return folder.empty() ? fs::temp_directory_path(ec) / "quillmarsh-editing" : platform::PathFromUtf8(folder);
}

// Notes beside an opened file what it holds as written (or as taken into the archive).
void MarkWritten(const std::string& file, const std::string& digest) {
    File mark;
    const fs::path p = platform::PathFromUtf8(file).parent_path() / kWrittenMark;
    std::error_code ec;
    // An earlier mark has to go first, since the exclusive creation below fails on an existing
    // file. A mark that cannot be written is no error: without a matching one CleanEditingFolder
    // keeps the folder.
    fs::remove(p, ec);
    if (!mark.CreateExclusive(p)) return;
    (void)mark.WriteAt(0, std::vector<std::uint8_t>(digest.begin(), digest.end()));
}

// Items in a directory and all below it, the directory counted.
std::int64_t ItemsIn(const ItemTable& table, std::int32_t dir) {
    // The walk keeps its own stack, so deep nesting does not use up the call stack. Index 0 ends
    // the child and sibling chains, as the root is no item's child. A directory with two files and
    // a subdirectory holding one file counts 1 + 3 + 1 = 5.
    std::int64_t n = 1;
    std::vector<std::int32_t> stack{dir};
    while (!stack.empty()) {
        const std::int32_t d = stack.back();
        stack.pop_back();
        for (std::int32_t i = table.FirstChild(d); i != 0; i = table.NextSibling(i)) {
            ++n;
            if (!table.At(i).IsFile()) stack.push_back(i);
        }
    }
    return n;
}

// A new name's own rules before the core's: one component.
Failure CheckName(std::string_view name) {
    // Through Join a slash would turn the name into a further directory level, making a rename a
    // move elsewhere.
    if (name.find('/') != std::string_view::npos) return {Cause::UnusableName, {}, edit_text::kNameWithSlash};
    return {};
}

}  // namespace

std::string Desktop::PathOf(std::int32_t item) const { return ItemNames(app_.table, app_.encoding).Path(item); }

// Gives 0, the root, also when no node is selected or the node's data lies outside the table, so
// an add then goes into the root.
std::int32_t Desktop::ShownDirectory(Services& s) const {
    const NodeId node = s.tree.SelectedNode();
    if (node == kNoNode) return 0;
    const std::int32_t item = s.tree.NodeData(node);
    return item >= 0 && item <= app_.table.Count() ? item : 0;
}

std::vector<std::int32_t> Desktop::SelectedItems(Services& s) const {
    std::vector<std::int32_t> items;
    for (const std::int32_t row : s.list.SelectedRows()) {
        const std::int32_t i = s.list.RowData(row);
        // Rows that stand for no item of the table are left out, so callers may index the table
        // with the results.
        if (i >= 1 && i <= app_.table.Count()) items.push_back(i);
    }
    return items;
}

// The place is kept as paths because a new walk may give items and nodes other numbers. It must be
// taken while the table still describes the tree on show.
Desktop::Place Desktop::SavePlace(Services& s) const {
    Place p;
    const ItemNames names(app_.table, app_.encoding);
    // The root and a number outside the table both give "", which Rewalk reads as the root.
    const auto pathOf = [&](std::int32_t item) {
        return item >= 1 && item <= app_.table.Count() ? names.Path(item) : std::string();
    };
    if (const NodeId node = s.tree.SelectedNode(); node != kNoNode) {
        p.hasNode = true;
        p.node = pathOf(s.tree.NodeData(node));
    }
    // Starts past node 0, the root, which Rewalk does not expand either.
    for (NodeId n = 1; n < s.tree.NodeCount(); ++n)
        if (window_.NodeExpanded(n)) p.expanded.push_back(pathOf(s.tree.NodeData(n)));
    for (const std::int32_t item : SelectedItems(s)) p.rows.push_back(names.Path(item));
    if (const std::int32_t top = window_.TopRow(); top >= 0 && top < s.list.RowCount()) {
        p.hasTop = true;
        p.top = pathOf(s.list.RowData(top));
    }
    return p;
}

// Loads the table and tree again, then restores the views in order of dependence: expanded nodes,
// selected node, the list filled from it, and last its rows. `place` should hold the paths as they
// are after the change; a path that no longer resolves is dropped, or for the selected node
// shortened.
void Desktop::Rewalk(Services& s, const Place& place) {
    // The edit is made: the walk that shows it keeps the window alive but is not stopped, which would
    // leave a part of the tree passing for the whole.
    struct Uncancelled final : ProgressSink {
        explicit Uncancelled(ProgressSink& to) : to_(to) {}
        void Progress(std::int64_t done, std::int64_t total) override { to_.Progress(done, total); }
        bool Cancelled() override {
            (void)to_.Cancelled();
            return false;
        }
        ProgressSink& to_;
    } progress{work_};
    // The rows carry indexes into the table that is about to be replaced, so they go first.
    s.list.DeleteAllRows();
    app_.walk = LoadDirectory(app_.table, app_.reader, WalkServices{s.tree, s.list, s.messages, &progress});
    const ItemNames names(app_.table, app_.encoding);
    std::unordered_map<std::int32_t, NodeId> nodeOf;
    for (NodeId n = 0; n < s.tree.NodeCount(); ++n) nodeOf.emplace(s.tree.NodeData(n), n);
    // The empty path maps to node 0, which guarantees an end to the climb below. A path gives
    // kNoNode when it no longer exists, or when its item has no node in the tree.
    const auto nodeFor = [&](const std::string& path) -> NodeId {
        if (path.empty()) return 0;
        const std::optional<std::int32_t> item = names.Resolve(path);
        if (!item) return kNoNode;
        const auto it = nodeOf.find(*item);
        return it == nodeOf.end() ? kNoNode : it->second;
    };
    // The root is skipped, which is what happens when NewFolder asks to expand the root's own
    // path.
    for (const std::string& path : place.expanded)
        if (const NodeId n = nodeFor(path); n != kNoNode && n != 0) s.tree.ExpandNode(n);
    if (!place.hasNode) return;
    // The directory shown, or the nearest one above it that is still there.
    std::string path = place.node;
    NodeId node = nodeFor(path);
    // If "a/b/c" and "a/b" are gone, this tries "a/b/c", "a/b" and then "a". A path without a
    // slash is cut to "", the root, which ends the loop.
    while (node == kNoNode) {
        const std::size_t cut = path.rfind('/');
        path = cut == std::string::npos ? std::string() : path.substr(0, cut);
        node = nodeFor(path);
    }
    s.tree.MakeNodeVisible(node);
    s.tree.SetSelectedNode(node);
    // Filled directly and not left to the tree's selection event, because the rows are needed
    // straight away below.
    FillFileList(app_, s, s.tree.NodeData(node));
    const std::set<std::string> wanted(place.rows.begin(), place.rows.end());
    std::int32_t first = -1;
    for (std::int32_t r = 0; r < s.list.RowCount(); ++r) {
        const std::int32_t item = s.list.RowData(r);
        if (item < 1 || item > app_.table.Count()) continue;
        const std::string rowPath = names.Path(item);
        if (wanted.count(rowPath)) {
            s.list.SelectRow(r);
            if (first < 0) first = r;
        }
        if (place.hasTop && rowPath == place.top) window_.ScrollRowToTop(r);
    }
    // After the scrolling in the loop, so that a selected row comes into view even where the old
    // top row would leave it out.
    if (first >= 0) s.list.MakeRowVisible(first);
}

// Edit and Step pass the bundle's services, so this goes through the modal gate and shows nothing
// while the program ends.
void Desktop::ShowEditFailure(Services& s, const char* failed, const Failure& why) {
    s.messages.ShowDetailedMessage(failed, text::kError, MB_ICONERROR, why.Text());
}

void Desktop::EndHistory(std::string_view why) {
    history_->Clear();
    // Kept for AfterEdit to show; without a reason a status already waiting stays.
    if (!why.empty()) endStatus_ = why;
}

// Called after WithServices has returned, so the end status is the last text written and the
// window re-reads Enabled with no command of this edit running.
void Desktop::AfterEdit() {
    UpdateEditingState();
    if (endStatus_.empty()) return;
    // Emptied as it is taken, so that a later edit that fails does not show this text again.
    const std::string status = std::exchange(endStatus_, {});
    window_.WindowServices().status.SetStatusText(status);
}

// The common path of the edits: `stage` collects the changes and Commit applies them together, so
// a failure while staging leaves the archive as it was. True is returned only after a commit; a
// refusal, a failure, a cancel and an edit with nothing to do give false. A cancel shows no box.
bool Desktop::Edit(const char* failed, const std::function<Failure(ArchiveEdit&)>& stage,
                   const std::function<std::string(const EditResult&)>& done, const PlaceChange& change) {
    bool committed = false;
    WithServices([&](Services& s) {
        EditOptions options;
        options.refreshTable = false;  // walked again below
        ArchiveEdit edit(app_, options);
        if (edit.Refusal().Failed()) {
            ShowEditFailure(s, failed, edit.Refusal());
            return;
        }
        // Before the commit, while the paths can still be read from the table that the views were
        // filled from.
        Place place = SavePlace(s);
        const LoadedState was = *app_.walk.loaded;  // set: the edit is not refused
        if (const Failure why = stage(edit); why.Failed()) {
            if (!why.Cancelled()) ShowEditFailure(s, failed, why);
            return;
        }
        // Nothing staged means no commit, no new walk and no undo step.
        if (!edit.Pending()) return;
        if (const std::int64_t files = edit.PendingFiles(); files > 0) s.status.SetStatusText(edit_text::Adding(files));
        const EditResult r = edit.Commit(&work_);
        if (!r.Ok()) {
            // A failed commit does not prove that the file is unchanged. If its state now differs
            // from the one loaded, the roots in the history no longer lead on from it, and the
            // steps are dropped.
            if (CurrentState(app_.reader, was) != was) EndHistory(edit_text::kHistoryEnded);
            if (!r.failure.Cancelled()) ShowEditFailure(s, failed, r.failure);
            return;  // the table held is still the archive's
        }
        // Paths at or below a renamed directory follow it: after "a/b" becomes "a/c", a selected
        // "a/b/d" is looked up as "a/c/d", where otherwise the selection would climb to "a".
        for (std::string& p : place.expanded) Moved(p, change.movedFrom, change.movedTo);
        Moved(place.node, change.movedFrom, change.movedTo);
        Moved(place.top, change.movedFrom, change.movedTo);
        // Files open for editing follow too, so that a later save updates the item under its new
        // path.
        for (EditedFile& f : edited_) Moved(f.itemPath, change.movedFrom, change.movedTo);
        if (change.expand) place.expanded.push_back(*change.expand);
        // The new rows replace the old selection and are not added to it; without any, the old one
        // is kept.
        if (!change.select.empty()) place.rows = change.select;
        Rewalk(s, place);
        // One undo step is the pair of roots before and after the edit. If the new walk loaded
        // nothing there is no root to step from, so the history is emptied.
        if (app_.walk.loaded)
            history_->Edited({was.rootPos, was.rootSize}, {app_.walk.loaded->rootPos, app_.walk.loaded->rootSize});
        else
            history_->Clear();
        endStatus_ = done(r);
        committed = true;
    });
    // Runs after a refusal or failure as well, so the editing state is tested again and a pending
    // message such as the end of the history is shown.
    AfterEdit();
    return committed;
}

void Desktop::AddPaths(std::int32_t dir, const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const std::string dirPath = PathOf(dir);
    PlaceChange change;
    // Selects what was added by its last component: "/tmp/pic.png" added to "img" is sought as
    // "img/pic.png". A path that matches no row after the walk is simply not selected.
    for (const std::string& p : paths)
        change.select.push_back(Join(dirPath, Utf8Of(platform::PathFromUtf8(p).filename())));
    Edit(
        edit_text::kNotAdded,
        [&](ArchiveEdit& e) {
            // The paths form one edit, and the first failure ends it: if the third of ten cannot
            // be added, none is.
            for (const std::string& p : paths)
                if (Failure f = e.Add(dirPath, platform::PathFromUtf8(p), {}, nullptr, &work_); f.Failed()) return f;
            return Failure{};
        },
        [](const EditResult& r) { return edit_text::Added(r.filesAdded); }, change);
}

// The dialog is a command of its own, ended before the adding begins. The directory is noted
// before the dialog opens, and a cancelled dialog gives no paths, which AddPaths ignores.
void Desktop::AddFiles() {
    std::vector<std::string> paths;
    std::int32_t dir = 0;
    WithServices([&](Services& s) {
        dir = ShownDirectory(s);
        paths = s.dialogs.OpenFiles(edit_text::kAddFilesTitle, text::kAllFilesFilter);
    });
    AddPaths(dir, paths);
}

void Desktop::AddFolder() {
    std::string folder;
    std::int32_t dir = 0;
    WithServices([&](Services& s) {
        dir = ShownDirectory(s);
        folder = s.dialogs.BrowseForFolder(edit_text::kAddFolderTitle);
    });
    if (!folder.empty()) AddPaths(dir, {folder});
}

void Desktop::Paste(const std::vector<std::string>& paths) {
    if (!Enabled(Command::AddFiles)) {
        // Greyed: the key says why, as the items do.
        if (!work_.Running() && !paths.empty()) window_.WindowServices().status.SetStatusText(editRefusal_);
        return;
    }
    std::int32_t dir = 0;
    WithServices([&](Services& s) { dir = ShownDirectory(s); });
    AddPaths(dir, paths);
}

// The target is the node under the drop, which need not be the selected one.
void Desktop::OnFilesDroppedOnNode(NodeId node, const std::vector<std::string>& paths) {
    if (!dropAddsToTree_ || !Enabled(Command::AddFiles)) return;
    std::int32_t dir = -1;
    WithServices([&](Services& s) {
        if (node >= 0 && node < s.tree.NodeCount()) dir = s.tree.NodeData(node);
    });
    // Still -1 when the node is not in the tree. The root, 0, is accepted without asking the table
    // about it; a file cannot take files.
    if (dir < 0 || dir > app_.table.Count() || (dir > 0 && app_.table.At(dir).IsFile())) return;
    AddPaths(dir, paths);
}

// Both ways of asking end in FinishRename: the window calls it after an in-place edit, and
// otherwise the input box's answer is passed on below.
void Desktop::Rename(bool inTree) {
    RenameRequest request;
    {
        // The services are taken without starting a command, because an in-place edit returns at
        // once and lasts as long as the user types.
        Services s = window_.WindowServices();
        if (inTree) {
            request.inTree = true;
            request.node = s.tree.SelectedNode();
            if (request.node == kNoNode) return;
            request.item = s.tree.NodeData(request.node);
        } else {
            const std::vector<std::int32_t> rows = s.list.SelectedRows();
            if (rows.empty()) return;
            // With several rows selected the first is renamed.
            request.row = rows.front();
            request.item = s.list.RowData(request.row);
        }
    }
    if (request.item < 1 || request.item > app_.table.Count()) return;  // the root keeps its name
    request.text = ItemNames(app_.table, app_.encoding).Component(request.item);
    if (window_.StartRename(request)) return;
    std::optional<std::string> name;
    WithServices([&](Services& s) {
        name = s.dialogs.InputText(edit_text::kRenamePrompt, edit_text::kRenameTitle, request.text);
    });
    if (name) FinishRename(request.item, *name);
}

void Desktop::FinishRename(std::int32_t item, std::string_view text) {
    // An in-place edit may end at a moment the layer did not choose, so running work and the
    // item's range are tested again here.
    if (work_.Running() || item < 1 || item > app_.table.Count() || text.empty()) return;
    const ItemNames names(app_.table, app_.encoding);
    if (text == names.Component(item)) return;
    const std::string from = names.Path(item);
    // The parent stays and the last component changes: "a/b.TXT" with the text "c.TXT" becomes
    // "a/c.TXT".
    const std::string to = Join(PathOf(app_.table.At(item).parent), text);
    PlaceChange change;
    change.movedFrom = from;
    change.movedTo = to;
    change.select = {to};
    Edit(
        edit_text::kNotRenamed,
        [&](ArchiveEdit& e) {
            // Tested while staging, so a bad name is reported by the same failure box as a refusal
            // from the core. A new name that resolves to the item itself does not count as taken.
            if (Failure f = CheckName(text); f.Failed()) return f;
            // A move names an existing directory as the place to go into: never a rename's meaning.
            if (const std::optional<std::int32_t> there = names.Resolve(to); there && *there != item)
                return Failure{Cause::UnusableName, {}, edit_text::kNameTaken};
            return e.Move(Item(item), to);
        },
        [](const EditResult&) { return std::string(edit_text::kRenamed); }, change);
}

void Desktop::Delete(bool inTree) {
    std::vector<std::int32_t> items;
    std::int64_t count = 0;
    bool yes = false;
    WithServices([&](Services& s) {
        if (inTree) {
            const NodeId node = s.tree.SelectedNode();
            const std::int32_t item = node == kNoNode ? 0 : s.tree.NodeData(node);
            if (item < 1 || item > app_.table.Count()) return;  // the root stays
            items = {item};
            // The question for a directory counts it and what lies below it; for the list it
            // counts the selected items.
            count = ItemsIn(app_.table, item);
        } else {
            items = SelectedItems(s);
            count = static_cast<std::int64_t>(items.size());
        }
        if (items.empty()) return;
        // While the program ends the gate answers No, so nothing is deleted without the user's
        // word.
        yes = s.messages.ShowMessage(edit_text::DeleteQuestion(count), edit_text::kDeleteTitle,
                                     MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
    });
    if (!yes) return;
    Edit(
        edit_text::kNotDeleted,
        [&](ArchiveEdit& e) {
            // The indexes hold through the loop because the table is not loaded again until after
            // the commit.
            for (const std::int32_t i : items)
                if (Failure f = e.Remove(Item(i)); f.Failed()) return f;
            return Failure{};
        },
        [&](const EditResult&) { return edit_text::Deleted(count); });
}

void Desktop::NewFolder() {
    std::optional<std::string> name;
    std::int32_t dir = 0;
    WithServices([&](Services& s) {
        dir = ShownDirectory(s);
        name =
            s.dialogs.InputText(edit_text::kNewFolderPrompt, edit_text::kNewFolderTitle, edit_text::kNewFolderInitial);
    });
    // A cancelled box and an empty name both end here without a message.
    if (!name || name->empty()) return;
    const std::string dirPath = PathOf(dir);
    const std::string path = Join(dirPath, *name);
    PlaceChange change;
    // The parent is expanded so that the new folder's node can be seen.
    change.expand = dirPath;
    Edit(
        edit_text::kNoFolderMade,
        [&](ArchiveEdit& e) {
            if (Failure f = CheckName(*name); f.Failed()) return f;
            // A file of that name blocks the folder just as a directory does.
            if (ItemNames(app_.table, app_.encoding).Resolve(path))
                return Failure{Cause::UnusableName, {}, edit_text::kNameTaken};
            return e.MakeDirectory(path);
        },
        [](const EditResult&) { return std::string(edit_text::kFolderMade); }, change);
}

// Undo and redo make no new edit: SwitchRoot turns the archive to a root that the history recorded
// by position and size. Saved paths are not moved along, so after undoing a rename of "a/b" to
// "a/c" a selected "a/c" is not found and the tree falls back to "a".
void Desktop::Step(bool undo) {
    if (!(undo ? history_->CanUndo() : history_->CanRedo())) return;
    const EditHistory::Root target = undo ? history_->UndoTarget() : history_->RedoTarget();
    WithServices([&](Services& s) {
        if (!app_.walk.loaded) return;
        const Place place = SavePlace(s);
        const LoadedState was = *app_.walk.loaded;
        if (const Failure why = SwitchRoot(app_, target.pos, target.size); why.Failed()) {
            // If the archive is no longer in the state that was loaded, the recorded roots cannot
            // be relied on and the history ends. Another failure leaves it whole, and the step can
            // be tried again.
            if (why.cause == Cause::ArchiveChanged || CurrentState(app_.reader, was) != was)
                EndHistory(edit_text::kHistoryEnded);
            else
                ShowEditFailure(s, undo ? edit_text::kNotUndone : edit_text::kNotRedone, why);
            return;
        }
        // The history moves only after the switch has succeeded, so its position matches the root
        // in use.
        undo ? history_->Undone() : history_->Redone();
        Rewalk(s, place);
        endStatus_ = undo ? edit_text::kUndone : edit_text::kRedone;
    });
    AfterEdit();
}

void Desktop::OpenForEditing() {
    std::int32_t item = 0;
    WithServices([&](Services& s) {
        const std::vector<std::int32_t> items = SelectedItems(s);
        // Of several selected items the first is taken, and it must be a file; otherwise the
        // command does nothing.
        if (!items.empty() && app_.table.At(items.front()).IsFile()) item = items.front();
        if (item == 0) return;
        std::error_code ec;
        const fs::path base = EditingBase(editingFolder_);
        // A folder of its own, so that the file keeps its own name.
        static std::mt19937_64 random{std::random_device{}()};
        fs::path own;
        // create_directory gives false for a folder that already exists, so a number in use leads
        // to another try. After 100 failed tries the failure is shown.
        for (int attempt = 0; attempt < 100 && own.empty(); ++attempt) {
            fs::create_directories(base, ec);
            const fs::path p = base / std::to_string(random() % 1000000000000ull);
            if (fs::create_directory(p, ec)) own = p;
        }
        if (own.empty()) {
            ShowEditFailure(s, edit_text::kNotOpenedForEditing,
                            Failure{Cause::WriteFailed, Utf8Of(base), ec ? ec.message() : std::string()});
            return;
        }
        std::string folder = Utf8Of(own);
        Failure why;
        if (!ExtractItem(app_, s, item, folder, &why)) {
            fs::remove_all(own, ec);
            if (!why.Cancelled()) ShowEditFailure(s, edit_text::kNotOpenedForEditing, why);
            return;
        }
        std::string written;
        // The extraction chose the file's name, so it is read back from the folder, which holds
        // nothing else yet.
        for (const fs::directory_entry& e : fs::directory_iterator(own, ec)) written = Utf8Of(e.path());
        if (written.empty()) {  // an empty entry: nothing was written, nothing to watch
            fs::remove_all(own, ec);
            return;
        }
        edited_.push_back({written, item, PathOf(item), Digest(written)});
        // Written after the folder was read; earlier, the mark could have been taken for the
        // extracted file.
        MarkWritten(written, edited_.back().written);
        // The watch starts before the program that edits the file, so that an early save is not
        // missed.
        window_.WatchFile(written);
        s.shell.ShellOpen(written);
    });
}

void Desktop::OnWatchedFileChanged(std::string_view path) {
    const auto it = std::find_if(edited_.begin(), edited_.end(), [&](const EditedFile& f) { return f.path == path; });
    // A notice that comes during a command is dropped, but `written` keeps its old value, so the
    // next notice still finds the change.
    if (it == edited_.end() || work_.Running()) return;
    const std::string now = Digest(it->path);
    if (now.empty() || now == it->written) return;  // unreadable mid-save, or the same bytes again
    // Recorded before the question, so that further notices of the same save do not ask again, nor
    // do they after a No.
    it->written = now;
    // A copy, because edited_ may be changed or emptied while the box is up or the edit runs,
    // which would leave `it` dangling.
    const EditedFile file = *it;
    bool yes = false;
    WithServices([&](Services& s) {
        const std::string name = Utf8Of(platform::PathFromUtf8(file.path).filename());
        const std::string shown = app_.encoding.FromUtf8(name).value_or(name);
        yes = s.messages.ShowMessage(edit_text::UpdateQuestion(shown), edit_text::kUpdateTitle,
                                     MB_YESNO | MB_ICONINFORMATION) == IDYES;
    });
    if (!yes) return;
    // The mark on disk is renewed only once the archive holds the new data. After a No or a
    // failure it keeps the old digest, so CleanEditingFolder sees a changed file and leaves it to
    // the user.
    if (Edit(
            edit_text::kNotUpdated,
            [&](ArchiveEdit& e) { return e.ReplaceFrom(file.itemPath, platform::PathFromUtf8(file.path)); },
            [](const EditResult&) { return std::string(edit_text::kUpdated); }))
        MarkWritten(file.path, now);
}

void Desktop::CleanEditingFolder() {
    std::error_code ec;
    const fs::path base = EditingBase(editingFolder_);
    // Gathered first and removed afterwards, so that the folder is not altered while it is being
    // iterated.
    std::vector<fs::path> unchanged;
    for (const fs::directory_entry& own : fs::directory_iterator(base, ec)) {
        std::error_code e2;
        // is_directory follows links, hence the second test: a link to a folder elsewhere is not
        // cleaned.
        if (!own.is_directory(e2) || own.is_symlink(e2)) continue;
        std::vector<std::uint8_t> mark;
        // A folder without a readable mark cannot be shown to be unchanged, so it stays.
        if (!ReadWholeFile(own.path() / kWrittenMark, mark, nullptr, 256)) continue;
        const std::string digest(mark.begin(), mark.end());
        std::vector<fs::path> files;
        for (const fs::directory_entry& f : fs::directory_iterator(own.path(), e2))
            if (f.path().filename() != kWrittenMark) files.push_back(f.path());
        // One regular file and nothing else beside the mark: a backup or second file left by an
        // editor keeps the whole folder. symlink_status does not follow a link, so a link put in
        // the file's place does not pass as the file.
        if (files.size() == 1 && fs::is_regular_file(fs::symlink_status(files[0], e2)) &&
            Digest(Utf8Of(files[0])) == digest)
            unchanged.push_back(own.path());
    }
    // Takes the mark along with the file and its folder; a folder that cannot be removed is passed
    // over in silence.
    for (const fs::path& p : unchanged) fs::remove_all(p, ec);
}

}  // namespace qm
