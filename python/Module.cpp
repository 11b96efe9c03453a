// The Python module `quillmarsh`: archives opened, listed, read, extracted and patched through the core's
// own operations, so the command-line tool's rules hold here too.
#include <pybind11/eval.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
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
struct ScriptError {
    std::string message;
    std::string cause;
};

PyObject* g_errorType = nullptr;  // quillmarsh.Error, kept for the life of the interpreter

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

/// An item as Python sees it: the fields of `ls --json`, with None where a kind has no such field.
struct Item {
    std::int32_t index = 0;
    std::int32_t parent = 0;
    std::string kind;
    std::string name;
    std::optional<std::string> type;
    std::string path;
    std::int32_t recordPos = 0;
    std::optional<std::int32_t> dataPos;
    std::optional<std::int32_t> dataSize;
    std::optional<std::int32_t> volume;
    std::optional<std::int32_t> dirPos;
    std::optional<std::int32_t> dirSize;
};

/// A temporary file holding bytes given to replace(), removed when it goes.
class TempData {
public:
    explicit TempData(std::string_view data) {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "quillmarsh-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw ScriptError{text::kFalied, std::string("No temporary file: ") + std::strerror(errno)};
        path_ = pattern;
        const char* p = data.data();
        std::size_t left = data.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                const std::string why = std::strerror(errno);
                ::close(fd);
                throw ScriptError{text::kFalied, path_ + ": " + why};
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
        if (!choice.transform) throw ScriptError{choice.error, {}};
        app_.encoding = encoding_;
        app_.reader.SetTransform(std::move(choice.transform));
        if (!app_.reader.Open(path.string())) throw ScriptError{text::kFailedToOpenFile, app_.reader.OpenError()};
        report_ = LoadDirectory(app_.table, app_.reader, WalkServicesOf(services_));
        for (const Recorder::Message& m : recorder_.messages) walkMessages_.push_back(Utf8(m.text));
        recorder_.messages.clear();
    }
    ~Archive() { Close(); }
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    void Close() {
        if (app_.reader.IsOpen()) CloseArchive(app_.table, app_.reader, recorder_, recorder_);
    }
    bool Closed() const { return !app_.reader.IsOpen(); }
    bool Writable() const { return app_.reader.IsOpen() && app_.reader.Writable(); }
    bool Damaged() const { return !report_.Clean(); }
    const std::vector<std::string>& WalkMessages() const { return walkMessages_; }
    std::string PathText() const { return app_.reader.Path(); }

    std::vector<Item> Items() {
        CheckOpen();
        std::vector<Item> items;
        items.reserve(static_cast<std::size_t>(app_.table.Count()));
        for (std::int32_t i = 1; i <= app_.table.Count(); ++i) items.push_back(MakeItem(i));
        return items;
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

    py::bytes Read(const py::object& ref) {
        const std::int32_t index = ResolveFile(ref);
        const FileRecord r = app_.table.At(index).fileRecord();
        if (r.dataPos == 0 && r.dataSize == 0) return py::bytes();  // an empty entry holds no data
        const std::string failed = Utf8(ItemFailedText(app_.table.At(index).name));
        File volume;
        const std::string volumePath = app_.reader.VolumePath(r.volume);
        if (!volume.Open(volumePath, File::Mode::Read))
            throw ScriptError{failed, volumePath + ": " + volume.LastError()};
        if (!DataInside(volume, r.dataPos, r.dataSize)) throw ScriptError{failed, FixedText(Cause::VolumeShort)};
        py::bytes data(nullptr, static_cast<std::size_t>(r.dataSize));
        auto* out = reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(data.ptr()));
        std::int64_t done = 0;
        while (done < r.dataSize) {
            const std::int64_t got =
                volume.ReadAt(r.dataPos + done, std::span(out + done, static_cast<std::size_t>(r.dataSize - done)));
            if (got <= 0) throw ScriptError{failed, FixedText(Cause::VolumeShort)};  // it shrank meanwhile
            done += got;
        }
        return data;
    }

    /// As `extract` on the command line: no items is the whole archive; a file goes straight into the
    /// folder, a directory as folder/name, the root's items straight into the folder.
    void Extract(const py::object& refs, const std::filesystem::path& folder) {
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
        for (const std::int32_t i : items) {
            std::string target = folder.string();
            Failure failure;
            if (i != 0 && app_.table.At(i).IsFile()) {
                if (!ExtractItem(app_, services_, i, target, &failure))
                    throw ScriptError{Utf8(ItemFailedText(app_.table.At(i).name)), failure.Text()};
            } else if (!ExtractDirectory(app_, services_, i, target, &failure)) {
                // The first failure below says most: its item or directory and its cause.
                for (const Recorder::Message& m : recorder_.messages)
                    if (m.error) throw ScriptError{Utf8(m.text), m.detail};
                throw ScriptError{text::kFailedToExtract, failure.Text()};
            }
        }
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
        if (!done) throw ScriptError{text::kFalied, detail};
        return MakeItem(index);
    }

private:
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

    static bool IsSingleRef(const py::object& ref) {
        return py::isinstance<Item>(ref) || py::isinstance<py::str>(ref) || py::isinstance<py::int_>(ref);
    }

    /// An Item, an index or a name as the command line takes it ("a/b.DDS", "#3", "" for the root).
    std::int32_t Resolve(const py::object& ref) {
        CheckOpen();
        std::optional<std::int32_t> index;
        std::string shown;
        if (py::isinstance<Item>(ref)) {
            index = ref.cast<const Item&>().index;
            shown = "#" + std::to_string(*index);
        } else if (py::isinstance<py::int_>(ref) && !py::isinstance<py::bool_>(ref)) {
            const auto n = ref.cast<std::int64_t>();
            if (n >= 0 && n <= app_.table.Count()) index = static_cast<std::int32_t>(n);
            shown = "#" + std::to_string(n);
        } else if (py::isinstance<py::str>(ref)) {
            shown = ref.cast<std::string>();
            index = names_.Resolve(shown);
        } else {
            throw py::type_error("an item is an Item, an index or a path");
        }
        if (!index || *index < 0 || *index > app_.table.Count()) throw py::key_error("No such item: " + shown);
        return *index;
    }

    std::int32_t ResolveFile(const py::object& ref) {
        const std::int32_t index = Resolve(ref);
        if (index == 0 || !app_.table.At(index).IsFile()) throw py::value_error("Not a file: " + names_.Path(index));
        return index;
    }

    Item MakeItem(std::int32_t i) const {
        Item item;
        item.index = i;
        if (i == 0) {  // the root
            item.kind = "directory";
            return item;
        }
        const ItemView v = app_.table.At(i);
        item.parent = v.parent;
        item.name = Utf8(v.name);
        item.path = names_.Path(i);
        item.recordPos = v.recordPos;
        if (v.IsFile()) {
            const FileRecord& r = v.fileRecord();
            item.kind = "file";
            item.type = Utf8(v.typeText);
            item.dataPos = r.dataPos;
            item.dataSize = r.dataSize;
            item.volume = r.volume;
        } else {
            const DirRecord d = v.dirRecord();
            item.kind = "directory";
            item.dirPos = d.dirPos;
            item.dirSize = d.dirSize;
        }
        return item;
    }

    const NameEncoding encoding_;
    Recorder recorder_;
    AppState app_;
    Services services_;
    ItemNames names_;
    WalkReport report_;
    std::vector<std::string> walkMessages_;
};

std::string ItemRepr(const Item& item) {
    std::string path = py::repr(py::str(item.path)).cast<std::string>();
    return "<quillmarsh.Item #" + std::to_string(item.index) + " " + item.kind + " " + path + ">";
}

constexpr const char* kErrorClass = R"(
class Error(Exception):
    """A failed operation: `message` is the system's text ("Failed to open file", "Falied", ...),
    `cause` why it failed ("" when that is not known)."""

    __module__ = "quillmarsh"

    def __init__(self, message, cause=""):
        super().__init__(message + (": " + cause if cause else ""))
        self.message = message
        self.cause = cause
)";

}  // namespace

}  // namespace qm::python

PYBIND11_MODULE(quillmarsh, m) {
    using namespace qm::python;
    m.doc() = "Open, list, read, extract and patch .rez resource archives.";
    m.attr("__version__") = QM_VERSION;

    py::dict scope;
    scope["__builtins__"] = py::module_::import("builtins");
    py::exec(kErrorClass, scope);
    m.attr("Error") = scope["Error"];
    g_errorType = scope["Error"].ptr();
    Py_INCREF(g_errorType);
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ScriptError& f) {
            py::object error = py::reinterpret_borrow<py::object>(g_errorType)(f.message, f.cause);
            PyErr_SetObject(g_errorType, error.ptr());
        }
    });

    py::class_<Item>(m, "Item", "An item of an archive: the fields of `quillmarsh-cli ls --json`.")
        .def_readonly("index", &Item::index)
        .def_readonly("parent", &Item::parent)
        .def_readonly("kind", &Item::kind, "\"file\" or \"directory\"")
        .def_readonly("name", &Item::name)
        .def_readonly("type", &Item::type, "A file's type text; None for a directory")
        .def_readonly("path", &Item::path, "The path inside the archive, as the command line names it")
        .def_readonly("record_pos", &Item::recordPos)
        .def_readonly("data_pos", &Item::dataPos)
        .def_readonly("data_size", &Item::dataSize)
        .def_readonly("volume", &Item::volume)
        .def_readonly("dir_pos", &Item::dirPos)
        .def_readonly("dir_size", &Item::dirSize)
        .def("__repr__", &ItemRepr);

    py::class_<Archive>(m, "Archive", "An open archive; use open().")
        .def(py::init<const std::filesystem::path&, const std::optional<std::filesystem::path>&,
                      const std::optional<std::string>&>(),
             py::arg("path"), py::arg("transform") = py::none(), py::arg("encoding") = py::none())
        .def("items", &Archive::Items, "Every item in table order (depth first), the root not included")
        .def("item", &Archive::ItemOf, py::arg("item"), "The item that a path, \"#N\" or an index names")
        .def("read", &Archive::Read, py::arg("item"), "A file's data")
        .def("extract", &Archive::Extract, py::arg("items"), py::arg("folder"),
             "Extracts items (None or []: the whole archive) into folder")
        .def("find", &Archive::Find, py::arg("text"), "Items whose name contains text, ignoring the case of A-Z")
        .def("replace", &Archive::Replace, py::arg("item"), py::arg("data"),
             "Replaces a file's data with bytes or with a file's contents; gives the updated item")
        .def("close", &Archive::Close)
        .def_property_readonly("closed", &Archive::Closed)
        .def_property_readonly("writable", &Archive::Writable, "Opened for writing (else read-only)")
        .def_property_readonly("damaged", &Archive::Damaged, "The walk met a damaged directory")
        .def_property_readonly("messages", &Archive::WalkMessages, "What the walk reported (\"Bad item type\", ...)")
        .def_property_readonly("path", &Archive::PathText)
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
