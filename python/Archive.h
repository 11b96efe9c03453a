// An archive opened for the Python package: its items, reads, extraction and replacement through the
// core's own operations, so the command-line tool's rules hold here too.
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

#include "Item.h"
#include "ItemData.h"
#include "archive/NameEncoding.h"
#include "archive/Walk.h"
#include "operations/App.h"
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
class Archive {
public:
    /// Opens and walks the archive; `transform`: a record transform library, else the built-in one.
    Archive(const std::filesystem::path& path, const std::optional<std::filesystem::path>& transform,
            const std::optional<std::string>& encoding);
    ~Archive() { Close(); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    void Close();
    bool Closed() const { return !app_.reader.IsOpen(); }
    bool Writable() const { return app_.reader.IsOpen() && app_.reader.Writable(); }
    bool Damaged() const { return !report_.Clean(); }
    const std::vector<std::string>& WalkMessages() const { return walkMessages_; }
    std::string PathText() const { return app_.reader.Path(); }

    /// The items, the root not counted.
    std::int32_t Count() const;
    /// Every item in table order.
    std::vector<Item> Items();
    /// Item i of the table for an iteration; nullopt past the last.
    std::optional<Item> Next(std::int32_t i);
    /// Whether `ref` names an item; what item() refuses as a type names none.
    bool Contains(const pybind11::object& ref);
    Item ItemOf(const pybind11::object& ref);
    std::vector<Item> Find(const std::string& text);
    pybind11::bytes Read(const pybind11::object& ref);
    /// The file's data for a stream: its volume opened and checked to hold all of it.
    std::unique_ptr<ItemData> OpenData(const pybind11::object& ref);
    /// As `extract` on the command line: no items is the whole archive; a file goes straight into the
    /// folder, a directory as folder/name, the root's items straight into the folder. Gives the paths of
    /// the files written, each once, in the order written. From a damaged table (what the walk read)
    /// `damaged` "raise" raises quillmarsh.Error once everything is written, "warn" gives a RuntimeWarning.
    std::vector<std::string> Extract(const pybind11::object& refs, const std::filesystem::path& folder,
                                     const std::string& damaged);
    /// Bytes become the item's new data; a path names a file whose contents do.
    Item Replace(const pybind11::object& ref, const pybind11::object& data);

private:
    /// The paths an extraction wrote, in order, each once (a later item of the same name replaced it).
    struct Written {
        std::vector<std::string> paths;
        std::unordered_set<std::string> seen;
    };

    static NameEncoding Encoding(const std::optional<std::string>& name);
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
    Recorder recorder_;
    AppState app_;
    Services services_;
    ItemNames names_;
    WalkReport report_;
    std::vector<std::string> walkMessages_;
    std::vector<std::shared_ptr<const PathNode>> dirNodes_;  // by item index, made as items are asked for
};

}  // namespace qm::python
