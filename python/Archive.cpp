/*
 * Gives Python scripts a zipfile-like object over one archive: opening walks it into a table,
 * whose items are then listed, read, extracted or changed by Item, index or path. Resolve turns
 * such a reference into a table index for direct work; EditRef turns it into text for the batch
 * edit that mode "a" creates. Changes in that batch stay staged until Commit or Close writes them,
 * while in mode "r" Replace acts at once. Messages the operations would show go to a recorder,
 * from which Extract takes the cause of a failed directory.
 */
#include "Archive.h"

#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

#include "Failures.h"
#include "archive/Transform.h"
#include "base/File.h"
#include "base/Texts.h"
#include "operations/DataCopy.h"
#include "operations/Extract.h"
#include "operations/Replace.h"
#include "operations/Search.h"

namespace py = pybind11;

namespace qm::python {

namespace {

/// A temporary file holding bytes given to replace(), removed when it goes.
class TempData {
public:
    explicit TempData(std::string_view data) {
        std::error_code ec;
        std::string pattern = (std::filesystem::temp_directory_path(ec) / "quillmarsh-XXXXXX").string();
        // mkstemp creates the file and puts its real name into the buffer, so path_ can be taken
        // from pattern only after this call.
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) throw ScriptError{text::kFalied, std::string("No temporary file: ") + std::strerror(errno)};
        path_ = pattern;
        const char* p = data.data();
        std::size_t left = data.size();
        // write may take fewer bytes than asked or be interrupted by a signal. The loop goes on
        // from the first byte not yet written: after 4096 of 10000 bytes, p has moved by 4096 and
        // left is 5904.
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

// A bool passes here, being an int to Python; Resolve then turns it down with a TypeError.
// Whatever is not a single reference is iterated by Extract.
bool IsSingleRef(const py::object& ref) {
    return py::isinstance<Item>(ref) || py::isinstance<py::str>(ref) || py::isinstance<py::int_>(ref);
}

bool IsBytesLike(const py::object& data) {
    return py::isinstance<py::bytes>(data) || py::isinstance<py::bytearray>(data) ||
           py::isinstance<py::memoryview>(data);
}

/// The bytes of a bytes-like object, copied once.
std::vector<std::uint8_t> BytesOf(const py::object& data) {
    // A bytes object is used as it is. Others go through Python's bytes(), which also lines up the
    // contents of a memoryview with steps: memoryview(b"abcd")[::2] gives b"ac".
    const py::bytes copy = py::isinstance<py::bytes>(data)
                               ? py::reinterpret_borrow<py::bytes>(data)
                               : py::bytes(py::module_::import("builtins").attr("bytes")(data));
    const std::string_view view(copy);
    return std::vector<std::uint8_t>(view.begin(), view.end());
}

/// A text that Python can show whatever bytes a name put in it.
std::string ShownText(const std::string& text) {
    // Bytes that are not valid UTF-8 become U+FFFD instead of raising, so building an error
    // message cannot fail over a damaged name.
    return py::bytes(text).attr("decode")("utf-8", "replace").cast<std::string>();
}

/// Asks Python, between the files of a commit, whether Ctrl+C was pressed; a stop stays asked for.
class InterruptSink final : public ProgressSink {
public:
    void Progress(std::int64_t, std::int64_t) override {}
    bool Cancelled() override {
        // Signals are Python's to handle on the thread that holds the interpreter, the one committing.
        if (!stopped_ && std::this_thread::get_id() == owner_ && PyErr_CheckSignals() != 0) stopped_ = true;
        return stopped_;
    }

private:
    const std::thread::id owner_ = std::this_thread::get_id();
    bool stopped_ = false;
};

}  // namespace

// Nothing is shown: the text is kept with its error flag, and the title is dropped. The detail
// starts empty and is filled in by ShowDetailedMessage.
int Recorder::ShowMessage(std::string_view text, std::string_view, std::uint32_t flags) {
    messages.push_back({std::string(text), {}, (flags & MB_ICONERROR) != 0});
    return (flags & MB_YESNO) != 0 ? IDNO : IDOK;  // a question gets the safe answer
}

int Recorder::ShowDetailedMessage(std::string_view text, std::string_view title, std::uint32_t flags,
                                  std::string_view detail) {
    const int answer = ShowMessage(text, title, flags);
    // ShowMessage has just appended its message, so back() is the one this detail belongs to.
    messages.back().detail = detail;
    return answer;
}

Archive::Archive(const PathArg& pathArg, const std::optional<PathArg>& transform,
                 const std::optional<std::string>& encoding, const std::string& mode)
    : encoding_(Encoding(encoding)), mode_(mode), services_(recorder_.Bundle()), names_(app_.table, encoding_) {
    if (mode_ != "r" && mode_ != "a") throw py::value_error("mode must be \"r\" or \"a\", not \"" + mode_ + "\"");
    // No library is looked for beside the interpreter: without `transform` the built-in one serves.
    const std::filesystem::path& path = pathArg.path;
    TransformChoice choice = ChooseTransform(transform ? transform->path : std::filesystem::path(), {});
    if (!choice.transform) throw ScriptError{choice.error, {}};
    app_.encoding = encoding_;
    app_.reader.SetTransform(std::move(choice.transform));
    if (!app_.reader.Open(path.string()))
        throw OpenFailure{text::kFailedToOpenFile, app_.reader.OpenError(), app_.reader.OpenErrorCode(), path.string()};
    // The writers' checks (replace's and the edits') read what the walk met from the state.
    app_.walk = LoadDirectory(app_.table, app_.reader, WalkServicesOf(services_));
    // What the walk reported is kept apart, and the recorder is emptied so that later calls do not
    // take these messages for their own.
    for (const Recorder::Message& m : recorder_.messages) walkMessages_.push_back(Utf8(m.text));
    recorder_.messages.clear();
    if (mode_ != "a") return;
    EditOptions options;
    if (encoding) options.encoding = encoding_;  // else the edit's own rule for new names
    edit_ = std::make_unique<ArchiveEdit>(app_, std::move(options));
    // The edit decides on construction whether it can work on this archive. If it refuses, the
    // constructor goes on to throw, so no object in mode "a" exists without a usable edit.
    if (!edit_->Refusal().Failed()) return;
    // Refused as zipfile refuses mode "a": at once, not at the first change.
    const std::string why = ShownText(edit_->Refusal().Text());
    // Both the refusal's text and the reader's state are read before Shut, which destroys the edit
    // and closes the reader.
    const bool readOnly = !app_.reader.Writable();
    Shut();
    // For an archive that is not writable, access() supplies the system's errno, such as EACCES,
    // and its text replaces the edit's. If access() finds the file writable after all, the code is
    // 0 and the edit's reason is given.
    const int code = readOnly && ::access(path.c_str(), W_OK) != 0 ? errno : 0;
    throw OpenFailure{text::kFailedToOpenFile, code != 0 ? std::strerror(code) : why, code, path.string()};
}

// Staged changes are committed first, then the archive is shut whether or not that worked, and the
// failure is raised last. After a failed commit the archive is therefore closed and its batch
// gone. Closing again does nothing.
void Archive::Close() {
    if (Closed()) return;
    Failure failure;
    if (edit_ && edit_->Pending()) failure = CommitStaged();
    Shut();
    if (failure.Failed()) RaiseEdit(failure);
}

void Archive::Exit(bool raised) {
    // An exception in the with block drops the staged changes before Close looks for pending ones,
    // so a half-finished batch is not written.
    if (raised && edit_) edit_->Discard();
    Close();
}

// The edit was built on app_, so it goes before the table and reader are closed. The constructor
// also calls this on refusal, hence the check that the reader is open.
void Archive::Shut() {
    edit_.reset();
    if (app_.reader.IsOpen()) CloseArchive(app_.table, app_.reader, recorder_, recorder_);
    dirNodes_ = {};
}

std::int32_t Archive::Count() const {
    CheckOpen();
    return app_.table.Count();
}

std::vector<Item> Archive::Items() {
    CheckOpen();
    std::vector<Item> items;
    items.reserve(static_cast<std::size_t>(app_.table.Count()));
    for (std::int32_t i = 1; i <= app_.table.Count(); ++i) items.push_back(MakeItem(i));
    return items;
}

// Indices start at 1 and end at Count() inclusive; one past the end gives no item, which ends an
// iteration.
std::optional<Item> Archive::Next(std::int32_t i) {
    CheckOpen();
    if (i > app_.table.Count()) return std::nullopt;
    return MakeItem(i);
}

bool Archive::Contains(const py::object& ref) {
    CheckOpen();
    if (py::isinstance<Item>(ref)) return InTable(ref.cast<const Item&>().index);
    // bool is a subclass of int in Python, so without the exclusion True would be looked up as
    // item 1. Here it falls through to false.
    if (py::isinstance<py::int_>(ref) && !py::isinstance<py::bool_>(ref)) return IndexOf(ref).has_value();
    if (py::isinstance<py::str>(ref)) {
        // A str that has no UTF-8 form, such as one with a lone surrogate, yields no name and so
        // counts as not contained instead of raising.
        const std::optional<std::string> name = Utf8IfText(ref);
        return name && names_.Resolve(*name).has_value();
    }
    return false;
}

Item Archive::ItemOf(const py::object& ref) { return MakeItem(Resolve(ref)); }

std::vector<Item> Archive::Find(const NameArg& name) {
    CheckOpen();
    const std::string& text = name.text;
    // Only spaces and tabs count as blank; an empty text is refused as well, since it has no other
    // character either.
    if (text.find_first_not_of(" \t") == std::string::npos) throw py::value_error("The text is blank");
    std::vector<Item> found;
    for (std::int32_t i = 1; i <= app_.table.Count(); ++i)
        if (NameMatches(encoding_, app_.table.At(i).name, text)) found.push_back(MakeItem(i));
    return found;
}

py::bytes Archive::Read(const py::object& ref) { return OpenData(ref)->Read(0, -1); }

std::unique_ptr<ItemData> Archive::OpenData(const py::object& ref) {
    const std::int32_t index = ResolveFile(ref);
    const FileRecord r = app_.table.At(index).fileRecord();
    std::string failed = Utf8(ItemFailedText(app_.table.At(index).name));
    // For an item without data the file stays unopened and is handed over like that, so a missing
    // volume does not matter to it. Both fields must be 0: position 0 with a size still goes
    // through the checks below.
    File volume;
    if (r.dataPos == 0 && r.dataSize == 0)  // holds no data
        return std::make_unique<ItemData>(std::move(volume), 0, 0, std::move(failed));
    const std::string volumePath = app_.reader.VolumePath(r.volume);
    if (!volume.Open(volumePath, File::Mode::Read)) throw ScriptError{failed, volumePath + ": " + volume.LastError()};
    // Checked before the data object exists, so a record reaching past the end of its volume fails
    // at opening and not partway through a read.
    if (!DataInside(volume, r.dataPos, r.dataSize)) throw ScriptError{failed, FixedText(Cause::VolumeShort)};
    return std::make_unique<ItemData>(std::move(volume), r.dataPos, r.dataSize, std::move(failed));
}

// Runs in stages: resolve the references, extract item after item while collecting the paths
// written, then report damage. A reference that fails to resolve raises before the folder is
// created or anything is written.
py::list Archive::Extract(const py::object& refs, const PathArg& folderArg, const std::string& damaged) {
    CheckOpen();
    const std::filesystem::path& folder = folderArg.path;
    if (damaged != "raise" && damaged != "warn") throw py::value_error("damaged must be \"raise\" or \"warn\"");
    std::vector<std::int32_t> items;
    if (!refs.is_none()) {
        if (IsSingleRef(refs)) {
            items.push_back(Resolve(refs));
        } else {
            for (const py::handle ref : refs) items.push_back(Resolve(py::reinterpret_borrow<py::object>(ref)));
        }
    }
    // Index 0 is the root, the whole archive. Both None and an empty sequence end up here.
    if (items.empty()) items.push_back(0);
    if (folder.empty()) throw py::value_error("The folder is empty");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);  // the chosen folder itself may be new
    // Starts this call with no messages, as the search for an error below must not find one from
    // an earlier call.
    recorder_.messages.clear();
    Written written;
    for (const std::int32_t i : items) {
        // A new copy for each item, so a change made to the path during one extraction does not
        // carry over to the next.
        std::string target = folder.string();
        Failure failure;
        if (i != 0 && app_.table.At(i).IsFile()) {
            if (!ExtractItem(app_, services_, i, target, &failure))
                throw ScriptError{Utf8(ItemFailedText(app_.table.At(i).name)), failure.Text()};
            AddFile(written, target, i);
        } else if (!ExtractDirectory(app_, services_, i, target, &failure)) {
            // The first failure below says most: its item or directory and its cause.
            for (const Recorder::Message& m : recorder_.messages)
                if (m.error) throw ScriptError{Utf8(m.text), m.detail};
            throw ScriptError{text::kFailedToExtract, failure.Text()};
        } else {
            AddTree(written, target, i);
        }
    }
    // Reached after the files are written: "raise" reports the damage but leaves them in place,
    // and the text counts the distinct paths.
    if (Damaged()) {
        const std::string text = DamagedExtractionText(static_cast<std::int64_t>(written.paths.size()));
        if (damaged == "raise") throw ScriptError{text, {}};
        // A nonzero result means the script's warning filter turned the warning into an exception,
        // which is already set and must be passed on.
        if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) throw py::error_already_set();
    }
    py::list paths;
    for (const std::string& path : written.paths) paths.append(python::PathText(path));
    return paths;
}

py::object Archive::Replace(const py::object& ref, const py::object& data) {
    // In mode "a" the change is staged and None is returned, as there is no new record to show
    // yet. Otherwise the archive is changed at once and a fresh Item is returned.
    if (edit_) {  // one step of the batch
        const std::string item = EditRef(ref);
        Failure failure;
        if (IsBytesLike(data)) {
            failure = edit_->Replace(item, BytesOf(data));
        } else if (py::hasattr(data, "__fspath__")) {
            // A plain str has no __fspath__, so it is refused below with a TypeError and is not
            // taken for a path or for text to store.
            failure = edit_->ReplaceFrom(item, PathOf(data));
        } else {
            throw py::type_error("data must be bytes or a path");
        }
        if (failure.Failed()) RaiseEdit(failure);
        return py::none();
    }
    const std::int32_t index = ResolveFile(ref);
    Failure failure;
    if (IsBytesLike(data)) {
        const py::bytes copy = py::module_::import("builtins").attr("bytes")(data);
        // Lives to the end of this block, so the file still exists while ReplaceItemData reads it
        // by path.
        const TempData temp{std::string_view(copy)};
        failure = ReplaceItemData(app_, index, temp.Path());
    } else if (py::hasattr(data, "__fspath__")) {
        failure = ReplaceItemData(app_, index, PathOf(data).string());
    } else {
        throw py::type_error("data must be bytes or a path");
    }
    if (failure.Failed()) throw ScriptError{text::kFalied, failure.Text()};
    return py::cast(MakeItem(index));
}

void Archive::Write(const PathArg& file, const std::optional<NameArg>& arcname) {
    const std::filesystem::path& filename = file.path;
    ArchiveEdit& edit = Edit("write()");
    // arcname is the new item's path, as zipfile's is; one ending in "/" names the directory it goes into.
    std::string_view dir;
    std::string_view as;
    if (arcname) {
        const std::string_view name = arcname->text;
        if (!name.empty() && name.back() == '/') {
            // Trailing slashes are cut: "a/b//" gives dir "a/b" and no name. For "/"
            // find_last_not_of returns npos, npos + 1 wraps to 0, and dir is empty.
            dir = name.substr(0, name.find_last_not_of('/') + 1);
        } else if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
            // Splits at the last slash: "a/b.txt" gives dir "a" and name "b.txt".
            dir = name.substr(0, slash);
            as = name.substr(slash + 1);
        } else {
            as = name;
        }
    }
    std::vector<std::string> skipped;
    const Failure failure = edit.Add(dir, filename, as, &skipped);
    if (failure.Failed()) RaiseEdit(failure);
    // Add has succeeded by now, so a warning raised as an exception does not undo it; it only ends
    // the remaining warnings.
    for (const std::string& path : skipped) {
        const std::string text = "Left out (a link or a special file): " + ShownText(path);
        if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) throw py::error_already_set();
    }
}

void Archive::WriteStr(const NameArg& name, const py::object& data) {
    const std::string& arcname = name.text;
    ArchiveEdit& edit = Edit("writestr()");
    std::vector<std::uint8_t> bytes;
    if (py::isinstance<py::str>(data)) {
        const std::string text = Utf8Of(data);  // UTF-8, as zipfile stores a str
        bytes.assign(text.begin(), text.end());
    } else if (IsBytesLike(data)) {
        bytes = BytesOf(data);
    } else {
        throw py::type_error("data must be bytes or str");
    }
    // As in zipfile, a name ending in "/" is a directory's.
    if (!arcname.empty() && arcname.back() == '/') {
        // An empty bytes or str is accepted for a directory, but the argument must still be of a
        // valid type, as that was checked above.
        if (!bytes.empty()) throw py::value_error("A directory holds no data: " + arcname);
        const Failure failure = edit.MakeDirectory(arcname);
        if (failure.Failed()) RaiseEdit(failure);
        return;
    }
    const Failure failure = edit.WriteData(arcname, std::move(bytes));
    if (failure.Failed()) RaiseEdit(failure);
}

void Archive::Remove(const py::object& ref) {
    ArchiveEdit& edit = Edit("remove()");
    const Failure failure = edit.Remove(EditRef(ref));
    if (failure.Failed()) RaiseEdit(failure);
}

void Archive::Rename(const py::object& ref, const NameArg& newPath) {
    ArchiveEdit& edit = Edit("rename()");
    const Failure failure = edit.Move(EditRef(ref), newPath.text);
    if (failure.Failed()) RaiseEdit(failure);
}

void Archive::MakeDirectory(const NameArg& path) {
    ArchiveEdit& edit = Edit("mkdir()");
    const Failure failure = edit.MakeDirectory(path.text);
    if (failure.Failed()) RaiseEdit(failure);
}

void Archive::Commit() {
    // Called for its checks alone: it raises if the archive is closed or was not opened in mode
    // "a".
    Edit("commit()");
    const Failure failure = CommitStaged();
    if (failure.Failed()) RaiseEdit(failure);
}

// Needs edit_ to be set; Commit and Close see to that. With nothing pending it succeeds without
// touching the archive.
Failure Archive::CommitStaged() {
    if (!edit_->Pending()) return {};
    InterruptSink interrupt;
    EditResult result = edit_->Commit(&interrupt);
    // Cleared after a failure too. Items already handed out keep their own nodes alive through the
    // shared pointers.
    dirNodes_ = {};  // the table may be another tree's now
    return std::move(result.failure);
}

NameEncoding Archive::Encoding(const std::optional<std::string>& name) {
    std::optional<NameEncoding> e = NameEncoding::Named(name.value_or(""));
    if (!e) throw py::value_error("Unknown encoding: " + name.value_or(""));
    return *e;
}

void Archive::CheckOpen() const {
    if (Closed()) throw py::value_error("The archive is closed");
}

// Gate for the calls that need a batch; `call` is the name shown in the refusal. The reference
// holds until Shut destroys the edit.
ArchiveEdit& Archive::Edit(const char* call) {
    CheckOpen();
    if (!edit_) {
        // Both an OSError and a ValueError, as zipfile's refusals are either.
        const py::object unsupported = py::module_::import("io").attr("UnsupportedOperation");
        const std::string text = std::string(call) + " requires mode \"a\": quillmarsh.open(path, mode=\"a\")";
        PyErr_SetString(unsupported.ptr(), text.c_str());
        throw py::error_already_set();
    }
    return *edit_;
}

// Items and indices are checked against the table and become "#N", for instance "#12". A path is
// passed on as text, leaving the lookup to the edit, unlike in Resolve.
std::string Archive::EditRef(const py::object& ref) const {
    CheckOpen();
    if (py::isinstance<Item>(ref)) {
        const std::int32_t index = ref.cast<const Item&>().index;
        if (!InTable(index)) throw NoSuchIndex{"No such item: #" + std::to_string(index)};
        return "#" + std::to_string(index);
    }
    if (py::isinstance<py::int_>(ref) && !py::isinstance<py::bool_>(ref)) {
        const std::optional<std::int32_t> index = IndexOf(ref);
        if (!index) throw NoSuchIndex{"No such item: #" + py::str(ref).cast<std::string>()};
        return "#" + std::to_string(*index);
    }
    if (!py::isinstance<py::str>(ref)) throw py::type_error("an item is an Item, an index or a path");
    return Utf8Of(ref);
}

void Archive::RaiseEdit(const Failure& failure) const {
    // A cancelled commit left its Python exception set in InterruptSink; throwing
    // error_already_set carries that one on, so the script sees KeyboardInterrupt and not a
    // general error.
    if (failure.Cancelled() && PyErr_Occurred()) throw py::error_already_set();  // Ctrl+C
    throw ScriptError{text::kFalied, ShownText(failure.Text())};                 // the edit's texts are UTF-8
}

std::optional<std::int32_t> Archive::IndexOf(const py::object& n) const {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    // -1 is both a valid value and the sign of an error, so PyErr_Occurred has to tell them apart.
    // An int too large for long long sets `overflow` without raising.
    if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow != 0 || !InTable(value)) return std::nullopt;
    // Narrowed only after the range check; cast first, 4294967297 would become 1 and name a real
    // item.
    return static_cast<std::int32_t>(value);
}

// Gives the table index of a reference, or raises: NoSuchIndex for an Item or int outside the
// table, KeyError for an unknown path, TypeError for other types, bool included. An Item counts by
// its index alone.
std::int32_t Archive::Resolve(const py::object& ref) {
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
    const std::string shown = Utf8Of(ref);
    const std::optional<std::int32_t> index = names_.Resolve(shown);
    if (!index) throw py::key_error("No such item: " + shown);
    return *index;
}

std::int32_t Archive::ResolveFile(const py::object& ref) {
    const std::int32_t index = Resolve(ref);
    // The root is tested first, so the table is not asked for an entry at index 0.
    if (index == 0 || !app_.table.At(index).IsFile()) throw py::value_error("Not a file: " + names_.Path(index));
    return index;
}

// Gives directory d's chain of path nodes, built on first use and cached by index, so items in one
// directory share it. The root has no node. It loops instead of recursing, so deep nesting does
// not use up the call stack.
std::shared_ptr<const PathNode> Archive::NodeOf(std::int32_t d) {
    if (d <= 0) return nullptr;
    // One slot more than there are items, as indices start at 1 and slot 0 stays unused.
    if (dirNodes_.empty()) dirNodes_.resize(static_cast<std::size_t>(app_.table.Count()) + 1);
    std::vector<std::int32_t> missing;  // d and the directories above it without a node, deepest first
    // A parent always stands before its child, so the chain ends at the root.
    for (std::int32_t i = d; i > 0 && !dirNodes_[static_cast<std::size_t>(i)]; i = app_.table.At(i).parent)
        missing.push_back(i);
    // The nearest ancestor that already has a node, or 0 for the root. With parents 7 -> 5 -> 2 ->
    // 0 and a node for 2, missing is {7, 5} and top is 2. If d itself is cached, top is d and the
    // loop below does nothing.
    const std::int32_t top = missing.empty() ? d : app_.table.At(missing.back()).parent;
    std::shared_ptr<const PathNode> node = top > 0 ? dirNodes_[static_cast<std::size_t>(top)] : nullptr;
    // Goes from the topmost missing directory down, as a node needs its parent's: in that example
    // 5 is built on 2, then 7 on 5.
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        node = std::make_shared<const PathNode>(PathNode{names_.Component(*it), node});
        dirNodes_[static_cast<std::size_t>(*it)] = node;
    }
    return node;
}

// Copies the table's values into an Item that stands on its own. The caller must pass 0 or an
// index within the table.
Item Archive::MakeItem(std::int32_t i) {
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
        // A file's node is made anew for each Item; the cache holds directories alone.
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
void Archive::AddFile(Written& written, std::string folder, std::int32_t i) const {
    const ItemView item = app_.table.At(i);
    const FileRecord& r = item.fileRecord();
    if (r.dataPos == 0 && r.dataSize == 0) return;
    const std::optional<std::string> component = ItemComponent(encoding_, item);
    if (!component) return;
    AppendSeparator(folder);
    folder += *component;
    // Items of the same name in one folder write the same path, so it is listed once, at its first
    // place. `seen` takes a copy before the string is moved.
    if (written.seen.insert(folder).second) written.paths.push_back(std::move(folder));
}

// `folder` is the tree's own folder (the root's, or the directory's as the extraction made it).
void Archive::AddTree(Written& written, const std::string& folder, std::int32_t d) const {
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
        // Advanced before going into c: once c's own level is popped, this one resumes at the
        // following sibling.
        levels.back().next = app_.table.NextSibling(c);
        const ItemView item = app_.table.At(c);
        if (item.IsFile()) {
            AddFile(written, levels.back().path, c);
        } else if (item.IsDirectory()) {
            const std::optional<std::string> component = ItemComponent(encoding_, item);
            if (!component) continue;
            // Copied from the current level before the push, which may move the levels in memory.
            std::string sub = levels.back().path;
            AppendSeparator(sub);
            sub += *component;
            levels.push_back({std::move(sub), app_.table.FirstChild(c)});
        }
    }
}

}  // namespace qm::python
