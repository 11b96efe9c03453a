// The extension behind the Python package `quillmarsh`: the bindings of the archive, its items and
// their data. The exceptions and the file object are the package's Python code.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Archive.h"
#include "Arguments.h"
#include "Failures.h"
#include "Item.h"
#include "ItemData.h"

namespace py = pybind11;

namespace qm::python {

namespace {

/// `for item in archive`: the items in table order, each made as it is reached.
class ItemIterator {
public:
    explicit ItemIterator(Archive& archive) : archive_(archive) {}
    // Asks the archive for one index at a time, so no list of items is built. With three items the
    // calls are Next(1), Next(2), Next(3), and Next(4) gives nullopt, which ends the loop.
    Item Next() {
        std::optional<Item> item = archive_.Next(next_);
        // pybind11 turns this into Python's StopIteration. The index has not moved, so a further
        // call asks for the same place past the end and stops again.
        if (!item) throw py::stop_iteration();
        ++next_;
        // Moves the item out of the optional; returning *item alone would copy its strings.
        return std::move(*item);
    }

private:
    // A bare reference that keeps nothing alive: the keep_alive on Archive's __iter__ holds the
    // Python archive for as long as the iterator exists.
    Archive& archive_;
    // Starts at 1 because index 0 is the root, which the iteration leaves out just as Count()
    // does.
    std::int32_t next_ = 1;
};

/// Archive.open(): the file object is the package's quillmarsh.ItemFile over the item's data.
py::object OpenItem(Archive& archive, const py::object& ref, const std::string& mode) {
    // Checked before the archive is touched, so a wrong mode raises ValueError whatever the item
    // reference is.
    if (mode != "r" && mode != "rb") throw py::value_error("open() reads only: mode \"r\"");
    // Comes first so that a reference with no data to open fails here, before the package's Python
    // module is imported.
    std::unique_ptr<ItemData> data = archive.OpenData(ref);
    const std::string name = archive.ItemOf(ref).Path();
    // The Python object made from the unique_ptr takes over the ItemData. As that has a volume
    // handle of its own, the file can still be read after the archive is closed.
    return py::module_::import("quillmarsh._file").attr("ItemFile")(std::move(data), name);
}

std::string ItemRepr(const Item& item) {
    // Python's own repr quotes the path and escapes control characters. Item 3, a file at a/b.txt,
    // shows as <quillmarsh.Item #3 file 'a/b.txt'>; the root's empty path shows as ''.
    std::string path = py::repr(py::str(item.Path())).cast<std::string>();
    return "<quillmarsh.Item #" + std::to_string(item.index) + " " + item.kind + " " + path + ">";
}

/// The package's exception classes, looked up once.
struct ErrorTypes {
    // Each member is an owning reference, so the classes stay valid even if the package's module
    // later drops or rebinds the names.
    py::object error;
    py::object openError;
    py::object notFound;
    py::object permission;
    py::object noSuchIndex;
};

// The import runs at the first failure that needs a class, not while the extension loads. Callers
// must hold the GIL. Should the import throw, the static stays uninitialised and the next call
// tries again.
ErrorTypes& Errors() {
    static ErrorTypes* types = [] {
        const py::module_ errors = py::module_::import("quillmarsh._errors");
        // Kept for the life of the interpreter: never destroyed after it is gone.
        return new ErrorTypes{errors.attr("Error"), errors.attr("OpenError"), errors.attr("ArchiveNotFoundError"),
                              errors.attr("ArchivePermissionError"), errors.attr("ItemIndexError")};
    }();
    return *types;
}

// Only sets Python's error indicator, which takes references of its own, and then returns
// normally. No C++ exception is thrown, which is what an exception translator has to do to report
// that it handled the failure.
void Raise(const py::object& type, const py::object& error) { PyErr_SetObject(type.ptr(), error.ptr()); }

/// A message as Python shows it, whatever bytes a path put in it.
py::str MessageText(const std::string& text) {
    // With "replace", a byte that is not valid UTF-8 becomes U+FFFD, so "caf" followed by the byte
    // E9 still gives a message of four characters. Strict decoding would raise UnicodeDecodeError
    // and hide the real failure.
    PyObject* str = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!str) throw py::error_already_set();
    // The decode call returned a new reference; stealing it hands that one over without adding a
    // second, which would leak the string.
    return py::reinterpret_steal<py::str>(str);
}

// Picks the class from the system's error code and builds the exception with four positional
// arguments: message, cause, code, filename. The Python classes have to accept them in this order.
void RaiseOpenFailure(const OpenFailure& f) {
    const ErrorTypes& e = Errors();
    // ENOENT gives the not-found class, EACCES and EPERM the permission class; every other code, 0
    // included, gives the general one. All branches are members of the same struct, so the
    // reference binds to the stored class and not to a temporary.
    const py::object& type = f.code == ENOENT                      ? e.notFound
                             : f.code == EACCES || f.code == EPERM ? e.permission
                                                                   : e.openError;
    // Code 0 means there was no system error and is passed as None. Both branches are wrapped as
    // py::object because the conditional needs one common type.
    const py::object code = f.code != 0 ? py::object(py::int_(f.code)) : py::object(py::none());
    // The filename goes through PathText, not MessageText: undecodable bytes survive as escapes,
    // so a script can hand the name back to the system's file functions, while the message is only
    // for reading.
    Raise(type, type(MessageText(f.message), MessageText(f.cause), code, PathText(f.filename)));
}

}  // namespace

}  // namespace qm::python

// The name here must match the extension's file name, since Python looks for the init function
// PyInit__quillmarsh when it imports the module.
PYBIND11_MODULE(_quillmarsh, m) {
    using namespace qm::python;
    m.doc() = "The extension behind quillmarsh: use the package.";
    m.attr("__version__") = QM_VERSION;

    // The three failure types are plain structs, not derived from std::exception, so pybind11's
    // own translators would not recognise them. An exception that matches no catch below leaves
    // this lambda, and pybind11 passes it on to the translators registered earlier.
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const ScriptError& f) {
            Raise(Errors().error, Errors().error(MessageText(f.message), MessageText(f.cause)));
        } catch (const OpenFailure& f) {
            RaiseOpenFailure(f);
        } catch (const NoSuchIndex& n) {
            // This class is built from the message alone; NoSuchIndex carries no cause.
            const py::object& type = Errors().noSuchIndex;
            Raise(type, type(n.message));
        }
    });

    // There is no py::init, so scripts receive items and cannot build them. An empty optional
    // reads as None, and path is joined anew at each access. Item and ItemData are registered
    // before Archive so that the signatures pybind11 writes into Archive's docstrings show their
    // Python names.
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

    // No read position is kept here: each call states its offset, and the caller tracks where it
    // is.
    py::class_<ItemData>(m, "ItemData", "A file item's data in its volume, for ItemFile; use Archive.open().")
        .def_property_readonly("size", &ItemData::Size, "The data's size in bytes")
        .def_property_readonly("closed", &ItemData::Closed, "Whether close() was called")
        .def("read", &ItemData::Read, py::arg("offset"), py::arg("count"),
             "Up to count bytes from offset (fewer at the end; a negative count: up to the end)")
        .def("read_into", &ItemData::ReadInto, py::arg("offset"), py::arg("buffer"),
             "Fills the writable buffer from offset as far as the data goes; the count filled")
        .def("close", &ItemData::Close, "Lets go of the volume");

    // __iter__ returns the iterator itself by reference, as Python's protocol asks, so a loop over
    // a half-used iterator carries on where it stood.
    py::class_<ItemIterator>(m, "ItemIterator", "The items of an archive in table order, made one at a time")
        .def(
            "__iter__", [](ItemIterator& it) -> ItemIterator& { return it; }, py::return_value_policy::reference)
        .def("__next__", &ItemIterator::Next);

    // mode can only be given by keyword. __iter__ needs keep_alive<0, 1>, which ties the archive
    // (argument 1) to the returned iterator (0); without it, iter(open(p)) would be left with a
    // dangling reference. __enter__ returns the same object by reference, not a copy. __exit__
    // treats a first argument other than None as a block that raised: (None, None, None) leads to
    // Exit(false), an exception class to Exit(true). It returns None, so the block's exception
    // goes on to the caller.
    py::class_<Archive>(m, "Archive", "An open archive; use open().")
        .def(py::init<const PathArg&, const std::optional<PathArg>&, const std::optional<std::string>&,
                      const std::string&>(),
             py::arg("path"), py::arg("transform") = py::none(), py::arg("encoding") = py::none(), py::kw_only(),
             py::arg("mode") = "r")
        .def("items", &Archive::Items, "Every item in table order (depth first), the root not included")
        .def("item", &Archive::ItemOf, py::arg("item"), "The item that a path, \"#N\" or an index names")
        .def("read", &Archive::Read, py::arg("item"), "A file's data")
        .def("open", &OpenItem, py::arg("item"), py::arg("mode") = "r",
             "A file's data as a readable, seekable binary file (an ItemFile) that reads from the volume as "
             "it is asked for")
        .def("extract", &Archive::Extract, py::arg("items"), py::arg("folder"), py::arg("damaged") = "raise",
             "Extracts items (None or []: the whole archive) into folder; the paths of the files written. From "
             "a damaged archive (what could be read) damaged=\"raise\" raises Error once they are written, "
             "\"warn\" gives a RuntimeWarning")
        .def("find", &Archive::Find, py::arg("text"), "Items whose name contains text, ignoring the case of A-Z")
        .def("replace", &Archive::Replace, py::arg("item"), py::arg("data"),
             "Replaces a file's data with bytes or with a file's contents. Mode \"r\": written at once, gives "
             "the updated item; mode \"a\": one change of the batch, gives None")
        .def("write", &Archive::Write, py::arg("filename"), py::arg("arcname") = py::none(),
             "Mode \"a\": adds a file, or a folder with all below it, from disk. arcname is the path inside the "
             "archive (missing directories made; a folder merged into a directory there); ending in \"/\", or "
             "None for the root, the directory it goes into under its own name. Links and special files below a "
             "folder are left out, each with a RuntimeWarning")
        .def("writestr", &Archive::WriteStr, py::arg("arcname"), py::arg("data"),
             "Mode \"a\": a new file at arcname (missing directories made) holding bytes, or a str as UTF-8; as "
             "in zipfile, an arcname ending in \"/\" with no data makes a directory")
        .def("remove", &Archive::Remove, py::arg("item"), "Mode \"a\": removes an item, a directory with all below it")
        .def("rename", &Archive::Rename, py::arg("item"), py::arg("newpath"),
             "Mode \"a\": renames or moves an item; into newpath when that is a directory")
        .def("mkdir", &Archive::MakeDirectory, py::arg("path"),
             "Mode \"a\": makes a directory and its missing parents; nothing when it exists")
        .def("commit", &Archive::Commit,
             "Mode \"a\": writes the changes made so far as one transaction and keeps the archive open; the "
             "items then are the new tree's (indices may change)")
        .def("close", &Archive::Close,
             "Closes the archive; in mode \"a\" first commits the changes as one transaction (closed also when "
             "that fails, which raises Error and leaves the archive as it was). Items already made stay as they "
             "are")
        .def_property_readonly("closed", &Archive::Closed, "Whether the archive is closed")
        .def_property_readonly("writable", &Archive::Writable, "Opened for writing (else read-only)")
        .def_property_readonly("mode", &Archive::Mode, "\"r\" or \"a\", as opened")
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
        .def(
            "__exit__", [](Archive& a, const py::args& args) { a.Exit(args.size() > 0 && !args[0].is_none()); },
            "Closes the archive; in mode \"a\" commits the block's changes, none of them when it raised");

    // Repeats the argument names and defaults of the class's constructor, so a change to one
    // belongs in the other too. The unique_ptr passes ownership to Python; when the constructor
    // throws, no archive object exists and the translator above raises the matching exception.
    m.def(
        "open",
        [](const PathArg& path, const std::optional<PathArg>& transform, const std::optional<std::string>& encoding,
           const std::string& mode) { return std::make_unique<Archive>(path, transform, encoding, mode); },
        py::arg("path"), py::arg("transform") = py::none(), py::arg("encoding") = py::none(), py::kw_only(),
        py::arg("mode") = "r",
        "Opens an archive. transform: a record transform library (else the built-in transform); encoding: the "
        "8-bit encoding of the names (else the default rule; in mode \"a\" also that of new names, which "
        "otherwise follow the archive's). mode \"r\": reads (read-only when writing is refused; replace() "
        "writes at once); \"a\": also edits, the changes of a with block committed as one transaction when "
        "it ends, none of them when it raises; an archive that cannot be edited is refused (OpenError).");
}
