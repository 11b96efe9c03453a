/*
 * Supports the fuzz targets with a registry of functions by name, one scratch folder per process,
 * and helpers that write, read, list and delete files in it. Input bytes are turned into text,
 * name encodings and record transforms, so that the input itself selects the case. OpenArchive
 * joins these parts: it sets the transform, opens the file, walks it with services that show
 * nothing, and checks that the table is no larger than the file allows. A failed property aborts
 * the process, which a fuzzer records as a crash on that input.
 */
#include "FuzzSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "support/NullServices.h"

namespace qm::fuzz {

namespace {

// The map is made on the first call, so Register can run from static initialisers in other source
// files, whatever order those run in.
std::map<std::string, TargetFn>& Registry() {
    static std::map<std::string, TargetFn> targets;
    return targets;
}

void RemoveScratch() { RemoveTree(Scratch(), false); }

// Lists the folder open at `fd` into `out`, names prefixed by `prefix`. Takes ownership of fd.
bool ListAt(int fd, const std::string& prefix, Tree& out) {
    // On success the stream owns the descriptor and closedir closes it; only a failed fdopendir
    // leaves it to be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // A failure is noted but does not stop the listing, so `out` still receives whatever could be
    // read.
    bool ok = true;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            ok = false;
            continue;
        }
        // The entry is made before its type is looked at. A symbolic link is not followed, so it
        // is neither directory nor file here and stays in the tree with the kind an Entry starts
        // with.
        Entry& entry = out[prefix + name];
        if (S_ISDIR(st.st_mode)) {
            entry.kind = Entry::Kind::Directory;
            const int sub = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The recursive call stands before `ok`, so a folder is still listed after an earlier
            // failure. The longer prefix turns "b" inside "a" into "a/b".
            ok = sub >= 0 && ListAt(sub, prefix + name + "/", out) && ok;
        } else if (S_ISREG(st.st_mode)) {
            entry.kind = Entry::Kind::File;
            const int f = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            if (f < 0) {
                ok = false;
                continue;
            }
            // Sized from the stat result, then cut to the bytes really read, in case the file
            // became shorter in between.
            entry.data.resize(static_cast<std::size_t>(st.st_size));
            std::size_t got = 0;
            while (got < entry.data.size()) {
                const ssize_t n = ::read(f, entry.data.data() + got, entry.data.size() - got);
                if (n <= 0) break;
                got += static_cast<std::size_t>(n);
            }
            entry.data.resize(got);
            ::close(f);
        }
    }
    ::closedir(dir);
    return ok;
}

// Deletes the folder `name` below `parent` with its contents; with `keep` the folder itself
// remains. The calls for subfolders pass false, so just the top one can be kept.
void RemoveAt(int parent, const char* name, bool keep) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            // The names are collected before anything is deleted, because readdir need not give a
            // reliable listing while entries disappear from the folder.
            std::vector<std::string> names;
            while (dirent* e = ::readdir(dir))
                if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
            // unlinkat without a flag removes files and links but refuses a directory, and that
            // refusal leads into the recursion. A link to a folder is removed itself, and what it
            // points to is left alone.
            for (const std::string& n : names)
                if (::unlinkat(::dirfd(dir), n.c_str(), 0) != 0) RemoveAt(::dirfd(dir), n.c_str(), false);
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    if (!keep) ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

const std::map<std::string, TargetFn>& Targets() { return Registry(); }

// Returns true so that a call can initialise a static variable and register the target before
// main. A name used twice keeps the later function.
bool Register(const char* name, TargetFn fn) {
    Registry()[name] = fn;
    return true;
}

void PropertyFailed(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", what, file, line);
    std::fflush(stderr);
    std::abort();
}

const std::filesystem::path& Scratch() {
    // Created at the first call and the same for the rest of the process. Without a scratch folder
    // no target could work, so a failure aborts.
    static const std::filesystem::path path = [] {
        std::error_code ec;
        std::filesystem::path base = std::filesystem::temp_directory_path(ec);
        if (ec) base = "/tmp";
        // mkdtemp replaces the six X characters in place, so the string must be writable and
        // afterwards holds the real name.
        std::string pattern = (base / "qm_fuzz_XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        return std::filesystem::path(pattern);
    }();
    static const bool registered = std::atexit(RemoveScratch) == 0;  // after `path`: it outlives the handler
    (void)registered;
    return path;
}

bool WriteBytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Adds to `out` without clearing it, under names relative to `folder`. The folder itself may be a
// link, unlike those below it.
bool ListTree(const std::filesystem::path& folder, Tree& out) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && ListAt(fd, "", out);
}

void RemoveTree(const std::filesystem::path& folder, bool keepFolder) {
    RemoveAt(AT_FDCWD, folder.c_str(), keepFolder);
}

// Takes text up to the next zero byte and steps over that byte: "ab", 0, "cd" gives "ab" and
// leaves "cd". Without a zero byte it takes everything that is left. The view points into the
// input and is valid only as long as those bytes.
std::string_view Bytes::Text() {
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(data_, 0, size_));
    const std::size_t n = end ? static_cast<std::size_t>(end - data_) : size_;
    std::string_view text(reinterpret_cast<const char*>(data_), n);
    const std::size_t used = end ? n + 1 : n;
    data_ += used;
    size_ -= used;
    return text;
}

// Keeps the candidates that can be resolved on this system, in the order listed. The position of a
// name, and so the encoding that an input selects, can differ between systems.
const std::vector<std::string>& EncodingNames() {
    static const std::vector<std::string> names = [] {
        const char* candidates[] = {"",           "UTF-8",        "WINDOWS-1252", "CP932",       "SHIFT_JIS",
                                    "EUC-JP",     "GBK",          "GB18030",      "BIG5",        "BIG5-HKSCS",
                                    "CP949",      "EUC-KR",       "WINDOWS-1251", "KOI8-R",      "ISO-8859-1",
                                    "ISO-8859-7", "WINDOWS-1255", "CP437",        "ISO-2022-JP", "UTF-7",
                                    "UTF-16LE",   "IBM037"};
        std::vector<std::string> known;
        for (const char* c : candidates)
            if (NameEncoding::Named(c)) known.emplace_back(c);
        return known;
    }();
    return names;
}

// The names were kept because Named found them, so the result can be dereferenced. The remainder
// lets any number from the input serve as an index.
const NameEncoding& EncodingAt(std::size_t i) {
    static const std::vector<NameEncoding> encodings = [] {
        std::vector<NameEncoding> all;
        for (const std::string& n : EncodingNames()) all.push_back(*NameEncoding::Named(n));
        return all;
    }();
    return encodings[i % encodings.size()];
}

// Even values select the built-in transform, odd ones the identity. Both are made once and shared
// by every caller.
std::shared_ptr<const RecordTransform> TransformFor(std::uint8_t choice) {
    static const std::shared_ptr<const RecordTransform> builtin = std::make_shared<BuiltinTransform>();
    static const std::shared_ptr<const RecordTransform> identity = std::make_shared<testing::IdentityTransform>();
    return choice % 2 == 0 ? builtin : identity;
}

void CheckWalkBound(const ItemTable& table, std::int64_t heldBytes) {
    // Every byte is read once: the entries that start in the bytes held are disjoint, each at least the
    // smallest entry, and only the last of them can run past the end; their names lie in them.
    std::int64_t items = 0;
    std::int64_t names = 0;
    std::int64_t longest = 0;
    for (std::int32_t i = 1; i <= table.Count(); ++i) {
        const ItemView v = table.At(i);
        // The record begins after its kind word, so the entry starts that much earlier. Entries
        // that start at or beyond the bytes held are left out; the signed casts keep the
        // subtraction from wrapping.
        if (static_cast<std::int64_t>(v.recordPos) - static_cast<std::int64_t>(kKindWordSize) >= heldBytes) continue;
        ++items;
        const auto n = static_cast<std::int64_t>(v.name.size());
        names += n;
        longest = std::max(longest, n);
    }
    const auto smallest = static_cast<std::int64_t>(kMinEntrySize);
    // Division rounded up, since the last entry may start inside and end outside. If the smallest
    // entry were 20 bytes, 50 bytes could hold starts at 0, 20 and 40, and (50 + 19) / 20 gives 3.
    QM_CHECK(items <= (heldBytes + smallest - 1) / smallest);
    // Only the last name can run past the end, and it is no longer than the longest, so taking
    // that one off leaves names that must fit.
    QM_CHECK(names - longest <= heldBytes);
}

// False means that the file did not open; `report` is then left untouched. A walk that meets
// errors still returns true, so a caller who cares has to pass `report` and look at it.
bool OpenArchive(AppState& app, const std::filesystem::path& path, std::shared_ptr<const RecordTransform> transform,
                 WalkReport* report) {
    // Set before the file is opened, so that opening and walking both run with the chosen
    // transform.
    app.reader.SetTransform(std::move(transform));
    if (!app.reader.Open(path.string())) return false;
    testing::NullServices services;
    const WalkReport r = LoadDirectory(app.table, app.reader, services.Bundle());
    CheckWalkBound(app.table, app.reader.FileSize());
    if (report) *report = r;
    return true;
}

}  // namespace qm::fuzz
