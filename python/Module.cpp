// The extension behind the Python package `quillmarsh`: archives opened, listed, read, extracted and
// patched through the core's own operations, so the command-line tool's rules hold here too. The
// exceptions and the file object are the package's Python code.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/File.h"
#include "archive/Texts.h"
#include "archive/Transform.h"
#include "archive/Walk.h"
#include "operations/App.h"
#include "operations/DataCopy.h"
#include "operations/Extract.h"
#include "operations/Headless.h"
#include "operations/ItemNames.h"
#include "operations/Replace.h"
#include "operations/Search.h"

namespace py = pybind11;

namespace qm::python {

namespace {

/// A failed operation: the system's message and the cause ("" when none is known), raised as
/// quillmarsh.Error.
struct Failure {
    std::string message;
    std::string cause;
};

/// The archive did not open, raised as quillmarsh.OpenError (an OSError) or its subclass for the
/// system's error code (0: none).
struct OpenFailure {
    std::string message;
    std::string cause;
    int code;
    std::string filename;
};

/// An index outside the table, raised as quillmarsh.ItemIndexError (both a KeyError and an IndexError).
struct NoSuchIndex {
    std::string message;
};

constexpr const char* kVolumeShort = "The volume ends before the item's data does";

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

    int ShowMessage(std::string_view text, std::string_view, std::uint32_t flags) override {
        messages.push_back({std::string(text), {}, (flags & MB_ICONERROR) != 0});
        return (flags & MB_YESNO) != 0 ? IDNO : IDOK;  // a question gets the safe answer
    }
    int ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                            std::string_view detail) override {
        const int answer = ShowMessage(text, title, flags);
        messages.back().detail = detail;
        return answer;
    }
    void SetStatusText(std::string_view) override {}

    std::string BrowseForFolder(std::string_view) override { return {}; }
    std::optional<std::string> OpenFile(std::string_view, std::string_view) override { return std::nullopt; }
    std::optional<std::string> InputText(std::string_view, std::string_view, std::string_view) override {
        return std::nullopt;
    }
    void ShellOpen(std::string_view) override {}
    std::string UniqueTempPath() override { return {}; }

private:
};

/// One component of an item's path and the path of the directory above it, shared by every item below
/// that directory: a list of items holds each name once, however deep the tree.
struct PathNode {
    std::string component;
    std::shared_ptr<const PathNode> parent;  // null: the root
};

/// The path of `node` as ItemNames::Path gives it: components joined by "/", the first one without it.
std::string JoinedPath(const PathNode* node) {
    std::vector<const PathNode*> chain;
    std::size_t length = 0;
    for (const PathNode* n = node; n != nullptr; n = n->parent.get()) {
        chain.push_back(n);
        length += n->component.size() + 1;
    }
    std::string path;
    path.reserve(length);
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (!path.empty()) path += '/';
        path += (*it)->component;
    }
    return path;
}

/// An item as Python sees it: the fields of `ls --json`, with None where a kind has no such field. The
/// path is joined when asked for.
struct Item {
    std::int32_t index = 0;
    std::int32_t parent = 0;
    std::string kind;
    std::string name;
    std::optional<std::string> type;
    std::shared_ptr<const PathNode> node;  // null: the root
    std::int32_t recordPos = 0;
    std::optional<std::int32_t> dataPos;
    std::optional<std::int32_t> dataSize;
    std::optional<std::int32_t> volume;
    std::optional<std::int32_t> dirPos;
    std::optional<std::int32_t> dirSize;

    std::string Path() const { return JoinedPath(node.get()); }
};

/// A file item's data in its volume, read piece by piece at the offsets asked for, through a handle of
/// its own (so it outlives the archive's closing). Reads run without the GIL; a close waits for them.
class ItemData {
public:
    ItemData(File volume, std::int32_t dataPos, std::int32_t dataSize, std::string failed)
        : volume_(std::move(volume)), pos_(dataPos), size_(dataSize), failed_(std::move(failed)) {}

    std::int64_t Size() const { return size_; }
    bool Closed() const { return closed_; }
    void Close() {
        const py::gil_scoped_release unlocked;
        const std::lock_guard lock(reading_);
        closed_ = true;
        volume_.Close();
    }

    /// Up to `count` bytes from `offset` (fewer at the end; a negative count: to the end).
    py::bytes Read(std::int64_t offset, std::int64_t count) {
        const std::int64_t n = Span(offset, count);
        py::bytes data(nullptr, static_cast<std::size_t>(n));
        if (Fill(offset, reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(data.ptr())), n) < n) Short();
        return data;
    }

    /// Fills the writable buffer from `offset` as far as the data goes; the count filled, which falls short
    /// only where the volume has shrunk since it was opened (the next read then fails).
    std::int64_t ReadInto(std::int64_t offset, const py::object& buffer) {
        Py_buffer view;
        if (PyObject_GetBuffer(buffer.ptr(), &view, PyBUF_WRITABLE | PyBUF_SIMPLE) != 0) throw py::error_already_set();
        const std::unique_ptr<Py_buffer, void (*)(Py_buffer*)> release(&view, PyBuffer_Release);
        const std::int64_t n = Span(offset, static_cast<std::int64_t>(view.len));
        const std::int64_t done = Fill(offset, static_cast<std::uint8_t*>(view.buf), n);
        if (done == 0 && n > 0) Short();
        return done;
    }

private:
    std::int64_t Span(std::int64_t offset, std::int64_t count) const {
        if (closed_) throw py::value_error("I/O operation on closed file.");
        if (offset < 0) throw py::value_error("negative offset");
        const std::int64_t left = std::max<std::int64_t>(size_ - offset, 0);
        return count < 0 ? left : std::min(count, left);
    }

    // The bytes obtained, the GIL let go meanwhile.
    std::int64_t Fill(std::int64_t offset, std::uint8_t* out, std::int64_t n) {
        bool closed = false;
        std::int64_t done = 0;
        {
            const py::gil_scoped_release unlocked;
            const std::lock_guard lock(reading_);
            closed = closed_;  // by another thread since Span looked
            done = closed ? 0 : ReadVolume(offset, out, n);
        }
        if (closed) throw py::value_error("I/O operation on closed file.");
        return done;
    }

    std::int64_t ReadVolume(std::int64_t offset, std::uint8_t* out, std::int64_t n) const {
        std::int64_t done = 0;
        while (done < n) {
            const std::int64_t got =
                volume_.ReadAt(pos_ + offset + done, std::span(out + done, static_cast<std::size_t>(n - done)));
            if (got <= 0) break;
            done += got;
        }
        return done;
    }

    [[noreturn]] void Short() const { throw Failure{failed_, kVolumeShort}; }

    File volume_;
    std::int64_t pos_;
    std::int64_t size_;
    std::string failed_;  // "Failed to extract NAME item"
    std::mutex reading_;
    bool closed_ = false;
};

/// A temporary file holding bytes given to replace(), removed when it goes.
class TempData {
public:
    explicit TempData(std::string_view data) {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "quillmarsh-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw Failure{text::kFalied, std::string("No temporary file: ") + std::strerror(errno)};
        path_ = pattern;
        const char* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const std::string why = std::strerror(errno);
                ::close(fd);
                throw Failure{text::kFalied, path_ + ": " + why};
            }
            p += n;
            left -= static_cast<std::size_t>(n);
        }
        ::close(fd);
    }
    ~TempData() { ::unlink(path_.c_str()); }
    TempData(const TempData&) = delete;
    TempData& operator=(const TempData&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

class Archive {
public:
    Archive(const std::filesystem::path& path, const std::optional<std::filesystem::path>& transform,
            const std::optional<std::string>& encoding)
        : encoding_(Encoding(encoding)), services_(recorder_.Bundle()), names_(app_.table, encoding_) {
        // No library is looked for beside the interpreter: without `transform` the built-in one serves.
        TransformChoice choice = ChooseTransform(transform.value_or(std::filesystem::path()), {});
        if (!choice.transform) throw Failure{choice.error, {}};
        app_.encoding = encoding_;
        app_.reader.SetTransform(std::move(choice.transform));
        if (!app_.reader.Open(path.string()))
            throw OpenFailure{text::kFailedToOpenFile, app_.reader.OpenError(), app_.reader.OpenErrorCode(),
                              path.string()};
        report_ = LoadDirectory(app_.table, app_.reader, WalkServicesOf(services_));
        for (const Recorder::Message& m : recorder_.messages) walkMessages_.push_back(Utf8(m.text));
        recorder_.messages.clear();
    }
    ~Archive() { Close(); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    void Close() {
        if (app_.reader.IsOpen()) CloseArchive(app_.table, app_.reader, recorder_, recorder_);
        dirNodes_ = {};
    }
    bool Closed() const { return !app_.reader.IsOpen(); }
    bool Writable() const { return app_.reader.IsOpen() && app_.reader.Writable(); }
    bool Damaged() const { return !report_.Clean(); }
    const std::vector<std::string>& WalkMessages() const { return walkMessages_; }
    std::string PathText() const { return app_.reader.Path(); }

    std::int32_t Count() const {
        CheckOpen();
        return app_.table.Count();
    }

    std::vector<Item> Items() {
        CheckOpen();
        std::vector<Item> items;
        items.reserve(static_cast<std::size_t>(app_.table.Count()));
        for (std::int32_t i = 1; i <= app_.table.Count(); ++i) items.push_back(MakeItem(i));
        return items;
    }

    /// Item i of the table for an iteration; nullopt past the last.
    std::optional<Item> Next(std::int32_t i) {
        CheckOpen();
        if (i > app_.table.Count()) return std::nullopt;
        return MakeItem(i);
    }

    /// Whether `ref` names an item; what item() refuses as a type names none.
    bool Contains(const py::object& ref) {
        CheckOpen();
        if (py::isinstance<Item>(ref)) return InTable(ref.cast<const Item&>().index);
        if (py::isinstance<py::int_>(ref) && !py::isinstance<py::bool_>(ref)) return IndexOf(ref).has_value();
        if (py::isinstance<py::str>(ref)) return names_.Resolve(ref.cast<std::string>()).has_value();
        return false;
    }

    Item ItemOf(const py::object& ref) { return MakeItem(Resolve(ref)); }

    std::vector<Item> Find(const std::string& text) {
        CheckOpen();
        if (text.find_first_not_of(" \t") == std::string::npos) throw py::value_error("The text is blank");
        std::vector<Item> found;
        for (std::int32_t i = 1; i <= app_.table.Count(); ++i)
            if (NameMatches(encoding_, app_.table.At(i).name, text)) found.push_back(MakeItem(i));
        return found;
    }

    py::bytes Read(const py::object& ref) { return OpenData(ref)->Read(0, -1); }

    /// The file's data for a stream: its volume opened and checked to hold all of it.
    std::unique_ptr<ItemData> OpenData(const py::object& ref) {
        const std::int32_t index = ResolveFile(ref);
        const FileRecord r = app_.table.At(index).fileRecord();
        std::string failed = Utf8(ItemFailedText(app_.table.At(index).name));
        File volume;
        if (r.dataPos == 0 && r.dataSize == 0)  // holds no data
            return std::make_unique<ItemData>(std::move(volume), 0, 0, std::move(failed));
        const std::string volumePath = app_.reader.VolumePath(r.volume);
        if (!volume.Open(volumePath, File::Mode::Read)) throw Failure{failed, volumePath + ": " + volume.LastError()};
        if (!DataInside(volume, r.dataPos, r.dataSize)) throw Failure{failed, kVolumeShort};
        return std::make_unique<ItemData>(std::move(volume), r.dataPos, r.dataSize, std::move(failed));
    }

    /// As `extract` on the command line: no items is the whole archive; a file goes straight into the
    /// folder, a directory as folder/name, the root's items straight into the folder. Gives the paths of
    /// the files written, each once, in the order written.
    std::vector<std::string> Extract(const py::object& refs, const std::filesystem::path& folder) {
        CheckOpen();
        std::vector<std::int32_t> items;
        if (!refs.is_none()) {
            if (IsSingleRef(refs)) {
                items.push_back(Resolve(refs));
            } else {
                for (const py::handle ref : refs) items.push_back(Resolve(py::reinterpret_borrow<py::object>(ref)));
            }
        }
        if (items.empty()) items.push_back(0);
        if (folder.empty()) throw py::value_error("The folder is empty");
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);  // the chosen folder itself may be new
        recorder_.messages.clear();
        Written written;
        for (const std::int32_t i : items) {
            std::string target = folder.string();
            std::string cause;
            if (i != 0 && app_.table.At(i).IsFile()) {
                if (!ExtractItem(app_, services_, i, target, &cause))
                    throw Failure{Utf8(ItemFailedText(app_.table.At(i).name)), cause};
                AddFile(written, target, i);
            } else if (!ExtractDirectory(app_, services_, i, target, &cause)) {
                // The first failure below says most: its item or directory and its cause.
                for (const Recorder::Message& m : recorder_.messages)
                    if (m.error) throw Failure{Utf8(m.text), m.detail};
                throw Failure{text::kFailedToExtract, cause};
            } else {
                AddTree(written, target, i);
            }
        }
        return std::move(written.paths);
    }

    /// Bytes become the item's new data; a path names a file whose contents do.
    Item Replace(const py::object& ref, const py::object& data) {
        const std::int32_t index = ResolveFile(ref);
        std::string detail;
        bool done = false;
        if (py::isinstance<py::bytes>(data) || py::isinstance<py::bytearray>(data) ||
            py::isinstance<py::memoryview>(data)) {
            const py::bytes copy = py::module_::import("builtins").attr("bytes")(data);
            const TempData temp{std::string_view(copy)};
            done = ReplaceItemData(app_, index, temp.Path(), &detail);
        } else if (py::hasattr(data, "__fspath__")) {
            done = ReplaceItemData(app_, index, py::cast<std::filesystem::path>(data).string(), &detail);
        } else {
            throw py::type_error("data must be bytes or a path");
        }
        if (!done) throw Failure{text::kFalied, detail};
        return MakeItem(index);
    }

private:
    /// The paths an extraction wrote, in order, each once (a later item of the same name replaced it).
    struct Written {
        std::vector<std::string> paths;
        std::unordered_set<std::string> seen;
    };

    static NameEncoding Encoding(const std::optional<std::string>& name) {
        std::optional<NameEncoding> e = NameEncoding::Named(name.value_or(""));
        if (!e) throw py::value_error("Unknown encoding: " + name.value_or(""));
        return *e;
    }

    /// The system's texts carry the archive's 8-bit names.
    std::string Utf8(std::string_view text) const { return encoding_.ToUtf8(text); }

    void CheckOpen() const {
        if (Closed()) throw py::value_error("The archive is closed");
    }

    bool InTable(std::int64_t index) const { return index >= 0 && index <= app_.table.Count(); }

    static bool IsSingleRef(const py::object& ref) {
        return py::isinstance<Item>(ref) || py::isinstance<py::str>(ref) || py::isinstance<py::int_>(ref);
    }

    /// A Python int as an index of the table; nullopt when outside it, however large.
    std::optional<std::int32_t> IndexOf(const py::object& n) const {
        int overflow = 0;
        const long long value = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
        if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
        if (overflow != 0 || !InTable(value)) return std::nullopt;
        return static_cast<std::int32_t>(value);
    }

    /// An Item, an index or a name as the command line takes it ("a/b.DDS", "#3", "" for the root).
    std::int32_t Resolve(const py::object& ref) {
        CheckOpen();
        if (py::isinstance<Item>(ref)) {
            const std::int32_t index = ref.cast<const Item&>().index;
            if (!InTable(index)) throw NoSuchIndex{"No such item: #" + std::to_string(index)};
            return index;
        }
        if (py::isinstance<py::int_>(ref) && !py::isinstance<py::bool_>(ref)) {
            const std::optional<std::int32_t> index = IndexOf(ref);
            if (!index) throw NoSuchIndex{"No such item: #" + py::str(ref).cast<std::string>()};
            return *index;
        }
        if (!py::isinstance<py::str>(ref)) throw py::type_error("an item is an Item, an index or a path");
        const std::string shown = ref.cast<std::string>();
        const std::optional<std::int32_t> index = names_.Resolve(shown);
        if (!index) throw py::key_error("No such item: " + shown);
        return *index;
    }

    std::int32_t ResolveFile(const py::object& ref) {
        const std::int32_t index = Resolve(ref);
        if (index == 0 || !app_.table.At(index).IsFile()) throw py::value_error("Not a file: " + names_.Path(index));
        return index;
    }

    /// The path node of directory d (null for the root), made once and shared by every item below it.
    std::shared_ptr<const PathNode> NodeOf(std::int32_t d) {
        if (d <= 0) return nullptr;
        if (dirNodes_.empty()) dirNodes_.resize(static_cast<std::size_t>(app_.table.Count()) + 1);
        std::vector<std::int32_t> missing;  // d and the directories above it without a node, deepest first
        // A parent always stands before its child, so the chain ends at the root.
        for (std::int32_t i = d; i > 0 && !dirNodes_[static_cast<std::size_t>(i)]; i = app_.table.At(i).parent)
            missing.push_back(i);
        const std::int32_t top = missing.empty() ? d : app_.table.At(missing.back()).parent;
        std::shared_ptr<const PathNode> node = top > 0 ? dirNodes_[static_cast<std::size_t>(top)] : nullptr;
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            node = std::make_shared<const PathNode>(PathNode{names_.Component(*it), node});
            dirNodes_[static_cast<std::size_t>(*it)] = node;
        }
        return node;
    }

    Item MakeItem(std::int32_t i) {
        Item item;
        item.index = i;
        if (i == 0) {  // the root
            item.kind = "directory";
            return item;
        }
        const ItemView v = app_.table.At(i);
        item.parent = v.parent;
        item.name = Utf8(v.name);
        item.recordPos = v.recordPos;
        if (v.IsFile()) {
            const FileRecord& r = v.fileRecord();
            item.kind = "file";
            item.type = Utf8(v.typeText);
            item.node = std::make_shared<const PathNode>(PathNode{names_.Component(i), NodeOf(v.parent)});
            item.dataPos = r.dataPos;
            item.dataSize = r.dataSize;
            item.volume = r.volume;
        } else {
            const DirRecord d = v.dirRecord();
            item.kind = "directory";
            item.node = NodeOf(i);
            item.dirPos = d.dirPos;
            item.dirSize = d.dirSize;
        }
        return item;
    }

    // The files of a successful extraction, by the extraction's own rules: an empty entry writes nothing.
    void AddFile(Written& written, std::string folder, std::int32_t i) const {
        const ItemView item = app_.table.At(i);
        const FileRecord& r = item.fileRecord();
        if (r.dataPos == 0 && r.dataSize == 0) return;
        const std::optional<std::string> component = ItemComponent(encoding_, item);
        if (!component) return;
        AppendSeparator(folder);
        folder += *component;
        if (written.seen.insert(folder).second) written.paths.push_back(std::move(folder));
    }

    // `folder` is the tree's own folder (the root's, or the directory's as the extraction made it).
    void AddTree(Written& written, const std::string& folder, std::int32_t d) const {
        std::string top = folder;
        if (d != 0) {
            const std::optional<std::string> component = ItemComponent(encoding_, app_.table.At(d));
            if (!component) return;
            AppendSeparator(top);
            top += *component;
        }
        // Depth first in table order, as the extraction goes: each level's folder and its next child.
        struct Level {
            std::string path;
            std::int32_t next;
        };
        std::vector<Level> levels;
        levels.push_back({std::move(top), app_.table.FirstChild(d)});
        while (!levels.empty()) {
            const std::int32_t c = levels.back().next;
            if (c == 0) {
                levels.pop_back();
                continue;
            }
            levels.back().next = app_.table.NextSibling(c);
            const ItemView item = app_.table.At(c);
            if (item.IsFile()) {
                AddFile(written, levels.back().path, c);
            } else if (item.IsDirectory()) {
                const std::optional<std::string> component = ItemComponent(encoding_, item);
                if (!component) continue;
                std::string sub = levels.back().path;
                AppendSeparator(sub);
                sub += *component;
                levels.push_back({std::move(sub), app_.table.FirstChild(c)});
            }
        }
    }

    const NameEncoding encoding_;
    Recorder recorder_;
    AppState app_;
    Services services_;
    ItemNames names_;
    WalkReport report_;
    std::vector<std::string> walkMessages_;
    std::vector<std::shared_ptr<const PathNode>> dirNodes_;  // by item index, made as items are asked for
};

/// `for item in archive`: the items in table order, each made as it is reached.
class ItemIterator {
public:
    explicit ItemIterator(Archive& archive) : archive_(archive) {}
    Item Next() {
        std::optional<Item> item = archive_.Next(next_);
        if (!item) throw py::stop_iteration();
        ++next_;
        return std::move(*item);
    }

private:
    Archive& archive_;
    std::int32_t next_ = 1;
};

/// Archive.open(): the file object is the package's quillmarsh.ItemFile over the item's data.
py::object OpenItem(Archive& archive, const py::object& ref, const std::string& mode) {
    if (mode != "r" && mode != "rb") throw py::value_error("open() reads only: mode \"r\"");
    std::unique_ptr<ItemData> data = archive.OpenData(ref);
    const std::string name = archive.ItemOf(ref).Path();
    return py::module_::import("quillmarsh._file").attr("ItemFile")(std::move(data), name);
}

std::string ItemRepr(const Item& item) {
    std::string path = py::repr(py::str(item.Path())).cast<std::string>();
    return "<quillmarsh.Item #" + std::to_string(item.index) + " " + item.kind + " " + path + ">";
}

/// The package's exception classes, looked up once.
struct ErrorTypes {
    py::object error;
    py::object openError;
    py::object notFound;
    py::object permission;
    py::object noSuchIndex;
};

ErrorTypes& Errors() {
    static ErrorTypes* types = [] {
        const py::module_ errors = py::module_::import("quillmarsh._errors");
        // Kept for the life of the interpreter: never destroyed after it is gone.
        return new ErrorTypes{errors.attr("Error"), errors.attr("OpenError"), errors.attr("ArchiveNotFoundError"),
                              errors.attr("ArchivePermissionError"), errors.attr("ItemIndexError")};
    }();
    return *types;
}

void Raise(const py::object& type, const py::object& error) { PyErr_SetObject(type.ptr(), error.ptr()); }

void RaiseOpenFailure(const OpenFailure& f) {
    const ErrorTypes& e = Errors();
    const py::object& type = f.code == ENOENT                      ? e.notFound
                             : f.code == EACCES || f.code == EPERM ? e.permission
                                                                   : e.openError;
    const py::object code = f.code != 0 ? py::object(py::int_(f.code)) : py::object(py::none());
    Raise(type, type(f.message, f.cause, code, py::str(f.filename)));
}

}  // namespace

}  // namespace qm::python

PYBIND11_MODULE(_quillmarsh, m) {
    using namespace qm::python;
    m.doc() = "The extension behind quillmarsh: use the package.";
    m.attr("__version__") = QM_VERSION;

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const Failure& f) {
            Raise(Errors().error, Errors().error(f.message, f.cause));
        } catch (const OpenFailure& f) {
            RaiseOpenFailure(f);
        } catch (const NoSuchIndex& n) {
            const py::object& type = Errors().noSuchIndex;
            Raise(type, type(n.message));
        }
    });

    py::class_<Item>(m, "Item", "An item of an archive: the fields of `quillmarsh-cli ls --json`.")
        .def_readonly("index", &Item::index, "The item's index in the table, from 1 (0: the root)")
        .def_readonly("parent", &Item::parent, "The index of the directory that holds it (0: the root)")
        .def_readonly("kind", &Item::kind, "\"file\" or \"directory\"")
        .def_readonly("name", &Item::name, "The name as stored, without the type text")
        .def_readonly("type", &Item::type, "A file's type text (\"\" when it has none); None for a directory")
        .def_property_readonly("path", &Item::Path,
                               "The path inside the archive, as the command line names it (\"\" for the root)")
        .def_readonly("record_pos", &Item::recordPos, "Where the item's record stands in the main file")
        .def_readonly("data_pos", &Item::dataPos, "Where a file's data starts in its volume; None for a directory")
        .def_readonly("data_size", &Item::dataSize, "A file's size in bytes; None for a directory")
        .def_readonly("volume", &Item::volume,
                      "The volume that holds a file's data (0: the main file); None for a "
                      "directory")
        .def_readonly("dir_pos", &Item::dirPos, "Where a directory's block starts; None for a file")
        .def_readonly("dir_size", &Item::dirSize, "The size of a directory's block; None for a file")
        .def(
            "is_dir", [](const Item& item) { return item.kind == "directory"; }, "Whether the item is a directory")
        .def("__repr__", &ItemRepr);

    py::class_<ItemData>(m, "ItemData", "A file item's data in its volume, for ItemFile; use Archive.open().")
        .def_property_readonly("size", &ItemData::Size, "The data's size in bytes")
        .def_property_readonly("closed", &ItemData::Closed, "Whether close() was called")
        .def("read", &ItemData::Read, py::arg("offset"), py::arg("count"),
             "Up to count bytes from offset (fewer at the end; a negative count: up to the end)")
        .def("read_into", &ItemData::ReadInto, py::arg("offset"), py::arg("buffer"),
             "Fills the writable buffer from offset as far as the data goes; the count filled")
        .def("close", &ItemData::Close, "Lets go of the volume");

    py::class_<ItemIterator>(m, "ItemIterator", "The items of an archive in table order, made one at a time")
        .def(
            "__iter__", [](ItemIterator& it) -> ItemIterator& { return it; }, py::return_value_policy::reference)
        .def("__next__", &ItemIterator::Next);

    py::class_<Archive>(m, "Archive", "An open archive; use open().")
        .def(py::init<const std::filesystem::path&, const std::optional<std::filesystem::path>&,
                      const std::optional<std::string>&>(),
             py::arg("path"), py::arg("transform") = py::none(), py::arg("encoding") = py::none())
        .def("items", &Archive::Items, "Every item in table order (depth first), the root not included")
        .def("item", &Archive::ItemOf, py::arg("item"), "The item that a path, \"#N\" or an index names")
        .def("read", &Archive::Read, py::arg("item"), "A file's data")
        .def("open", &OpenItem, py::arg("item"), py::arg("mode") = "r",
             "A file's data as a readable, seekable binary file (an ItemFile) that reads from the volume as "
             "it is asked for")
        .def("extract", &Archive::Extract, py::arg("items"), py::arg("folder"),
             "Extracts items (None or []: the whole archive) into folder; the paths of the files written")
        .def("find", &Archive::Find, py::arg("text"), "Items whose name contains text, ignoring the case of A-Z")
        .def("replace", &Archive::Replace, py::arg("item"), py::arg("data"),
             "Replaces a file's data with bytes or with a file's contents; gives the updated item")
        .def("close", &Archive::Close, "Closes the archive; items already made stay as they are")
        .def_property_readonly("closed", &Archive::Closed, "Whether the archive is closed")
        .def_property_readonly("writable", &Archive::Writable, "Opened for writing (else read-only)")
        .def_property_readonly("damaged", &Archive::Damaged, "The walk met a damaged directory")
        .def_property_readonly("messages", &Archive::WalkMessages, "What the walk reported (\"Bad item type\", ...)")
        .def_property_readonly("path", &Archive::PathText, "The main file's path")
        .def("__len__", &Archive::Count, "The number of items, the root not counted")
        .def("__contains__", &Archive::Contains, py::arg("item"),
             "Whether a path, \"#N\", an index or an item names one")
        .def(
            "__iter__", [](Archive& a) { return ItemIterator(a); }, py::keep_alive<0, 1>(),
            "The items in table order, as items() lists them")
        .def(
            "__enter__", [](Archive& a) -> Archive& { return a; }, py::return_value_policy::reference)
        .def("__exit__", [](Archive& a, const py::args&) { a.Close(); });

    m.def(
        "open",
        [](const std::filesystem::path& path, const std::optional<std::filesystem::path>& transform,
           const std::optional<std::string>& encoding) { return std::make_unique<Archive>(path, transform, encoding); },
        py::arg("path"), py::arg("transform") = py::none(), py::arg("encoding") = py::none(),
        "Opens an archive (read-only when writing is refused). transform: a record transform library (else the "
        "built-in transform); encoding: the 8-bit encoding of the names (else the default rule).");
}
