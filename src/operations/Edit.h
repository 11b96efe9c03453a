// Editing an open archive: adding files and folders, removing, renaming and moving items, making
// directories and writing data under a new name, staged as one transaction. A commit never rewrites what
// is there: it appends the new data and a new block for every changed directory and each of its
// ancestors, flushes them, and only then writes the header's root fields, once. Until that write the
// archive is the old one; a failure or a stop before it cuts the appended bytes off again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/GuiPort.h"
#include "archive/NameEncoding.h"
#include "base/Failure.h"
#include "base/File.h"
#include "operations/App.h"

namespace qm {

struct EditOptions {
    /// The 8-bit encoding new names are stored in; nullopt: UTF-8 when the archive already holds
    /// non-ASCII names that are valid UTF-8, else the ANSI code page (Windows-1252 elsewhere).
    std::optional<NameEncoding> encoding;
    /// The volume that new files' data goes to (0: the main file). A volume file that does not exist is made.
    std::int32_t volume = 0;
    /// The type text of added files in place of the one their names give; nullopt: split from the name.
    std::optional<std::string> typeText;
    /// Whether the item table holds the new tree after a commit (a program that goes on using it): the
    /// changed directories' items updated and new ones appended, or, after a removal or a move out of a
    /// directory, the table made anew; false leaves it empty, for a run that ends with the commit.
    bool refreshTable = true;
};

/// How a commit ended. `tailLeft`: the cut back failed, and unreferenced bytes stay at the files' ends
/// (the archive is still the old one).
struct EditResult {
    Failure failure;
    bool tailLeft = false;
    std::int64_t filesAdded = 0;
    std::int64_t bytesAdded = 0;
    bool Ok() const { return !failure.Failed(); }
};

/// A transaction on the archive open in `app`. Each staging call checks its rules against the tree as
/// the calls before it left it and stages nothing when it refuses. Paths inside the archive are those of
/// ItemNames ("/"-joined, a file's last component its caption, "#N", "" or "/" for the root) in UTF-8;
/// new components are stored through the edit's encoding. Nothing is written before Commit().
/// A vector indexed by the int32 numbers the edit uses.
template <class T>
struct IndexedVector : std::vector<T> {
    T& operator[](std::int32_t i) { return std::vector<T>::operator[](static_cast<std::size_t>(i)); }
    const T& operator[](std::int32_t i) const { return std::vector<T>::operator[](static_cast<std::size_t>(i)); }
    T& operator[](std::size_t i) { return std::vector<T>::operator[](i); }
    const T& operator[](std::size_t i) const { return std::vector<T>::operator[](i); }
};

class ArchiveEdit {
public:
    explicit ArchiveEdit(AppState& app, EditOptions options = {});
    ~ArchiveEdit();
    ArchiveEdit(const ArchiveEdit&) = delete;
    ArchiveEdit& operator=(const ArchiveEdit&) = delete;

    /// Why no edit can be made on this archive (damage met by the walk, a bad item type, a walk that did
    /// not finish, an archive opened for reading only); no failure when edits can be staged.
    const Failure& Refusal() const { return refusal_; }

    /// Adds the file or folder at `source` (links below a folder and special files left out, as create
    /// does; their paths go to `skipped`) into directory `dir`, which is made when missing. A file lands
    /// under its own name split into name and type text, or as `as` when given (the caption inside `dir`);
    /// a folder becomes a directory of its name, merged into one that exists there.
    /// `progress` is asked between folders and files whether to stop (a window pumps its events there);
    /// a stop takes back what the call staged and ends as Cause::Cancelled.
    Failure Add(std::string_view dir, const std::filesystem::path& source, std::string_view as = {},
                std::vector<std::string>* skipped = nullptr, ProgressSink* progress = nullptr);
    /// A new file at `path` (its missing directories made) holding `data`.
    Failure WriteData(std::string_view path, std::vector<std::uint8_t> data);
    /// Directory `path` with its missing parents, as mkdir -p; nothing to do when it exists.
    Failure MakeDirectory(std::string_view path);
    /// Removes the item (a directory with all below it).
    Failure Remove(std::string_view item);
    /// The item leaves for `newPath`: into it when it names an existing directory, else under the last
    /// component's caption in the directory the rest names. A rename when the directory stays the same.
    Failure Move(std::string_view item, std::string_view newPath);
    /// The file's data becomes `data` (appended to the item's own volume), as one step of the batch.
    Failure Replace(std::string_view item, std::vector<std::uint8_t> data);
    /// The same, with the contents of the regular file at `source`.
    Failure ReplaceFrom(std::string_view item, const std::filesystem::path& source);

    /// Whether anything is staged.
    bool Pending() const;
    /// Files and data bytes staged to be written.
    std::int64_t PendingFiles() const;
    std::int64_t PendingBytes() const;

    /// Writes the staged changes as one transaction under the writer's lock (waited for app.lockWaitMs).
    /// The progress sink is told bytes of data and asked between files whether to stop; a stop cuts
    /// the appended bytes off again and ends as Cause::Cancelled. On success the reader's header, the
    /// snapshot that later writers check and the item table are those of the new tree, and the edit is
    /// empty again for further changes.
    EditResult Commit(ProgressSink* progress = nullptr);
    /// Forgets everything staged.
    void Discard();

private:
    struct Node;
    struct Source;
    struct Folder {
        std::int32_t parent = -1;  // the folder it lies in; -1: `path` was given
        std::string name;          // its name there
        std::filesystem::path path;
    };
    class Committer;

    std::int32_t NodeOfItem(std::int32_t item, std::int32_t parentNode);
    void Materialize(std::int32_t dirNode);
    std::vector<std::int32_t> Children(std::int32_t dirNode);
    std::optional<std::int32_t> FindChild(std::int32_t dirNode, std::string_view component);
    std::optional<std::int32_t> ResolveNode(std::string_view path, Failure& why);
    Failure ResolveDirectory(std::string_view path, bool make, std::int32_t& dirNode);
    Failure NewName(std::string_view caption, bool file, std::string& name, std::int32_t& typeCode,
                    std::optional<std::string> typeText = std::nullopt) const;
    Failure CheckFree(std::int32_t dirNode, std::string_view name, std::int32_t typeCode, bool file,
                      std::int32_t except = -1);
    std::string Caption(std::int32_t node) const;
    std::string ShownCaption(std::int32_t node) const;
    std::int32_t NewNode(std::int32_t parent, bool directory, std::string name, std::int32_t typeCode);
    void Attach(std::int32_t dirNode, std::int32_t node);
    void Detach(std::int32_t node);
    void MarkChanged(std::int32_t dirNode);
    Failure AddTree(std::int32_t dirNode, const std::filesystem::path& folder, std::string_view as,
                    std::vector<std::string>* skipped);
    Failure AddOneFile(std::int32_t dirNode, std::string_view caption, Source source);
    Failure ReplaceWith(std::string_view item, Source source);
    void ChooseEncoding() const;
    bool IsBelow(std::int32_t node, std::int32_t ancestor) const;
    /// A source as messages name it.
    std::string Shown(const Source& s) const;
    /// The main file or one of its volumes, which an add leaves out.
    bool IsArchiveFile(const FileId& id) const;
    /// Still in the tree: no directory on its way to the root was removed.
    bool Alive(std::int32_t node) const;
    /// The table of the new tree from the one held: the changed directories' entries updated and new
    /// items appended (table order is then no longer depth first); false when an item left its directory.
    bool UpdateTable(const std::vector<std::int32_t>& changed);
    void RebuildTable();
    void Reset();

    AppState& app_;
    EditOptions options_;
    ProgressSink* stagingProgress_ = nullptr;  // during Add
    bool detachedItems_ = false;               // an item of the table was removed or moved out of its directory
    std::vector<std::int32_t> changeLog_;      // directories an Add marked changed, while logging_
    bool logging_ = false;
    mutable bool archiveFilesKnown_ = false;
    mutable std::vector<FileId> archiveFiles_;
    mutable bool encodingChosen_ = false;
    mutable bool legacy_ = false;  // new names in the ANSI code page, not UTF-8
    Failure refusal_;
    IndexedVector<Node> nodes_;                              // 0: the root
    std::unordered_map<std::int32_t, std::int32_t> nodeOf_;  // table item -> its node
    std::vector<Source> sources_;
    std::vector<Folder> folders_;  // the folders that added files are read from
};

/// Makes the header name another root: (`rootPos`, `rootSize`), the root of an earlier (or later) tree of
/// this program's edits, which stays whole in the file until `compact` (undo and redo). Under the writer's
/// lock, and only when the archive is still as app.walk.loaded says (else Cause::ArchiveChanged, nothing written):
/// one write of the header's root fields, flushed. The item table is left as it is: walk again after it.
Failure SwitchRoot(AppState& app, std::int32_t rootPos, std::int32_t rootSize);

}  // namespace qm
