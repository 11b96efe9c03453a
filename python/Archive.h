// An archive opened for the Python package: its items, reads, extraction, replacement and edits through
// the core's own operations, so the command-line tool's rules hold here too.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Arguments.h"
#include "Item.h"
#include "ItemData.h"
#include "archive/NameEncoding.h"
#include "archive/Walk.h"
#include "operations/App.h"
#include "operations/Edit.h"
#include "operations/Headless.h"
#include "operations/ItemNames.h"

namespace qm::python {

/// The GUI services for a script: nothing is shown; the messages are kept, 8-bit names and all.
class Recorder final : public HeadlessTree,
                       public HeadlessList,
                       public MessageBoxService,
                       public StatusService,
                       public DialogService,
                       public ShellService {
public:
    struct Message {
        std::string text;
        std::string detail;
        bool error;
    };
    std::vector<Message> messages;

    Services Bundle() { return Services{*this, *this, *this, *this, *this, *this, nullptr}; }

    int ShowMessage(std::string_view text, std::string_view, std::uint32_t flags) override;
    int ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                            std::string_view detail) override;
    void SetStatusText(std::string_view) override {}
    std::string BrowseForFolder(std::string_view) override { return {}; }
    std::optional<std::string> OpenFile(std::string_view, std::string_view) override { return std::nullopt; }
    std::optional<std::string> InputText(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    void ShellOpen(std::string_view) override {}
    std::string UniqueTempPath() override { return {}; }
};

/// Items are named as the command line names them: an Item, an index, a path or "#N" ("" for the root).
/// Failures throw ScriptError, OpenFailure or NoSuchIndex, or pybind11's errors for Python's own kinds.
/// In mode "a" the edits are staged in one transaction, written by Commit() or Close(); reads see the
/// archive as last committed.
class Archive {
public:
    /// Opens and walks the archive; `transform`: a record transform library, else the built-in one;
    /// `mode` "r" or "a" (edits staged, refused at once when the archive cannot be edited).
    Archive(const PathArg& path, const std::optional<PathArg>& transform, const std::optional<std::string>& encoding,
            const std::string& mode = "r");
    /// What is staged and not committed is dropped: only close() commits.
    ~Archive() { Shut(); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    /// Commits what is staged (mode "a"), then closes; closed also when the commit fails, which raises.
    void Close();
    /// Leaving a `with` block: a block that raised commits nothing.
    void Exit(bool raised);
    bool Closed() const { return !app_.reader.IsOpen(); }
    bool Writable() const { return app_.reader.IsOpen() && app_.reader.Writable(); }
    bool Damaged() const { return app_.walk.Damaged(); }
    const std::string& Mode() const { return mode_; }
    const std::vector<std::string>& WalkMessages() const { return walkMessages_; }
    pybind11::str PathText() const { return python::PathText(app_.reader.Path()); }

    /// The items, the root not counted.
    std::int32_t Count() const;
    /// Every item in table order.
    std::vector<Item> Items();
    /// Item i of the table for an iteration; nullopt past the last.
    std::optional<Item> Next(std::int32_t i);
    /// Whether `ref` names an item; what item() refuses as a type names none.
    bool Contains(const pybind11::object& ref);
    Item ItemOf(const pybind11::object& ref);
    std::vector<Item> Find(const NameArg& text);
    pybind11::bytes Read(const pybind11::object& ref);
    /// The file's data for a stream: its volume opened and checked to hold all of it.
    std::unique_ptr<ItemData> OpenData(const pybind11::object& ref);
    /// As `extract` on the command line: no items is the whole archive; a file goes straight into the
    /// folder, a directory as folder/name, the root's items straight into the folder. Gives the paths of
    /// the files written, each once, in the order written. From a damaged table (what the walk read)
    /// `damaged` "raise" raises quillmarsh.Error once everything is written, "warn" gives a RuntimeWarning.
    pybind11::list Extract(const pybind11::object& refs, const PathArg& folder, const std::string& damaged);
    /// Bytes become the item's new data; a path names a file whose contents do. In mode "r" written at
    /// once, giving the updated item; in mode "a" staged, giving None.
    pybind11::object Replace(const pybind11::object& ref, const pybind11::object& data);

    // Edits (mode "a"): each checked against the tree the calls before it left, and staged.
    /// A file or a folder from disk. No arcname: under its own name at the root; an arcname ending in
    /// "/": under its own name in that directory; else the item's path inside the archive.
    void Write(const PathArg& filename, const std::optional<NameArg>& arcname);
    /// A new file holding bytes, or a str's UTF-8; an arcname ending in "/" and no data: a directory.
    void WriteStr(const NameArg& arcname, const pybind11::object& data);
    void Remove(const pybind11::object& ref);
    void Rename(const pybind11::object& ref, const NameArg& newPath);
    void MakeDirectory(const NameArg& path);
    /// Writes what is staged as one transaction; the table then shows the new tree.
    void Commit();

private:
    /// The paths an extraction wrote, in order, each once (a later item of the same name replaced it).
    struct Written {
        std::vector<std::string> paths;
        std::unordered_set<std::string> seen;
    };

    static NameEncoding Encoding(const std::optional<std::string>& name);
    /// Closes without committing.
    void Shut();
    /// Commits what the edit holds (nothing: no failure).
    Failure CommitStaged();
    /// The edit of mode "a"; io.UnsupportedOperation for `call` in mode "r".
    ArchiveEdit& Edit(const char* call);
    /// An item reference as the edit names it: a path as given, "#N" for an index or an Item.
    std::string EditRef(const pybind11::object& ref) const;
    /// A staging call's or a commit's failure as quillmarsh.Error; a stop by Ctrl+C as KeyboardInterrupt.
    [[noreturn]] void RaiseEdit(const Failure& failure) const;
    /// The system's texts carry the archive's 8-bit names.
    std::string Utf8(std::string_view text) const { return encoding_.ToUtf8(text); }
    void CheckOpen() const;
    bool InTable(std::int64_t index) const { return index >= 0 && index <= app_.table.Count(); }
    /// A Python int as an index of the table; nullopt when outside it, however large.
    std::optional<std::int32_t> IndexOf(const pybind11::object& n) const;
    std::int32_t Resolve(const pybind11::object& ref);
    std::int32_t ResolveFile(const pybind11::object& ref);
    /// The path node of directory d (null for the root), made once and shared by every item below it.
    std::shared_ptr<const PathNode> NodeOf(std::int32_t d);
    Item MakeItem(std::int32_t i);
    void AddFile(Written& written, std::string folder, std::int32_t i) const;
    void AddTree(Written& written, const std::string& folder, std::int32_t d) const;

    const NameEncoding encoding_;
    const std::string mode_;
    Recorder recorder_;
    AppState app_;
    Services services_;
    ItemNames names_;
    std::vector<std::string> walkMessages_;
    std::vector<std::shared_ptr<const PathNode>> dirNodes_;  // by item index, made as items are asked for
    std::unique_ptr<ArchiveEdit> edit_;                      // mode "a"; goes before app_ does
};

}  // namespace qm::python
