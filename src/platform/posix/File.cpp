/*
 * Reads, writes, locks and identifies files through POSIX descriptors, and works inside folders
 * relative to an open folder descriptor, so that a renamed or swapped parent path cannot redirect
 * it. Calls report failure by their return value and keep the cause as text in the object they
 * were called on. A new file goes from CreateFile or CreateTemporary, through writes to its File,
 * to Commit, which puts it under its final name, or to Abandon, which discards it. Until then it
 * borrows the Directory's descriptor, so the Directory must stay open that long.
 */
#include "base/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/Failure.h"

namespace qm {

namespace {

// Opens without blocking (a FIFO or a device would wait for a peer) and keeps only regular files.
int OpenRegular(const char* path, int access, std::string& error) {
    const int fd = ::open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = ErrorText(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // If fstat itself failed, st is still all zero, so the cause reads as not a regular file.
        error = S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : std::string(kNotRegularFile);
        ::close(fd);
        // Set after close, which may change errno: OpenWritableOrReadOnly() reads it to decide on
        // a second try, and EINVAL means none.
        errno = EINVAL;
        return -1;
    }
    // Non-blocking mode was needed only for the open. If the flags cannot be read, the descriptor
    // is used as it is.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// A deep tree holds one folder open per level: raise the soft limit on descriptors to the hard one.
bool RaiseDescriptorLimit() {
    // True only when the limit really rose, so a caller may retry on true without looping: once
    // soft and hard limits are equal, the next call returns false.
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return false;
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Keeps the *at calls inside their folder: "a/b" or ".." would lead out of it. A NUL is refused
// because c_str() would end the name there and act on another entry. The explicit length 2 is what
// makes the NUL part of the searched set.
bool IsPlainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

bool File::Open(const std::filesystem::path& path, Mode mode) {
    Close();
    fd_ = OpenRegular(path.c_str(), mode == Mode::Read ? O_RDONLY : O_RDWR, error_);
    // A read-write open that failed leaves writable_ false, as Close() set it.
    writable_ = fd_ >= 0 && mode == Mode::ReadWrite;
    return fd_ >= 0;
}

bool File::OpenWritableOrReadOnly(const std::filesystem::path& path) {
    if (Open(path, Mode::ReadWrite)) return true;
    // Saved at once, before another call can change it. Only refusals of writing lead to the
    // read-only try: no permission, a read-only file system, or a program that is running. A
    // missing file, for example, fails here with its own cause.
    const int code = errno;
    if (code != EACCES && code != EROFS && code != EPERM && code != ETXTBSY) return false;
    return Open(path, Mode::Read);
}

bool File::CreateExclusive(const std::filesystem::path& path) {
    Close();
    // O_EXCL makes an existing entry, even a dangling link, fail with EEXIST, so the file is known
    // to be new. Mode 0600 keeps it to its owner.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    writable_ = fd_ >= 0;
    return fd_ >= 0 || Fail(errno);
}

bool File::CreateOrTruncate(const std::filesystem::path& path) {
    Close();
    // Unlike CreateExclusive() and CreateReplacing(), this follows a link at the path and empties
    // its target. An existing file keeps its mode; 0644 applies to a new one.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    writable_ = fd_ >= 0;
    return fd_ >= 0 || Fail(errno);
}

bool File::CreateReplacing(const std::filesystem::path& path) {
    Close();
    // O_NOFOLLOW turns a link at the path into ELOOP, which the retry below relies on. O_NONBLOCK
    // makes a FIFO without a reader fail instead of waiting for one. The retry adds O_EXCL, so it
    // fails if something new took the name after the unlink.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd_ = ::open(path.c_str(), kFlags, 0666);
    // A link at the path is replaced, never written through (it could point anywhere).
    if (fd_ < 0 && errno == ELOOP && ::unlink(path.c_str()) == 0) fd_ = ::open(path.c_str(), kFlags | O_EXCL, 0666);
    writable_ = fd_ >= 0;
    return fd_ >= 0 || Fail(errno);
}

// May be called repeatedly, and on an object that was never opened.
void File::Close() {
    if (fd_ >= 0) {
        ::close(fd_);  // also lets go of the lock
        fd_ = -1;
    }
    locked_ = false;
    writable_ = false;
}

// Fills as much of `out` as it can, without moving the file position. Fewer bytes than asked mean
// the end of the file or an error after some were read; -1 means an error before any. Asking for
// 100 bytes at offset 950 of a 1000-byte file reads 50, then 0, and returns 50.
std::int64_t File::ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0 || offset < 0) return -1;
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<std::int64_t>(done);
}

std::int64_t File::ReadOnceAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0 || offset < 0) return -1;
    for (;;) {
        const ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
        // Only an interrupted call is repeated. A short count is passed on as it is, where
        // ReadAt() would read on.
        if (n >= 0 || errno != EINTR) return n;
    }
}

// Returns true only when all of `data` was written. On failure the part before the error may
// already be in the file. An empty `data` succeeds, but only after the hook was asked.
bool File::WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) {
    if (fd_ < 0 || offset < 0) return Fail(EBADF);
    if (!FaultAllowed("write")) return Fail(EIO);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        // A write that takes nothing and reports no error would otherwise repeat for ever.
        if (n == 0) return Fail(EIO);
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::int64_t File::Size() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

bool File::Flush() {
    if (fd_ < 0) return Fail(EBADF);
    if (!FaultAllowed("flush")) return Fail(EIO);
    // fsync waits for the file's data and size to reach the device. A new or changed name belongs
    // to its folder, for which Directory::Sync() is needed.
    return ::fsync(fd_) == 0 || Fail(errno);
}

bool File::Truncate(std::int64_t size) {
    if (fd_ < 0) return Fail(EBADF);
    // Shares the hook's "write" name with WriteAt(), so a hook that counts writes counts these
    // too. A size beyond the end extends the file with zeros.
    if (!FaultAllowed("write")) return Fail(EIO);
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 || Fail(errno);
}

// Does not wait; LockExclusive() does the waiting. The lock is advisory and belongs to the open
// file, not the process, so a second open of the same file conflicts even within this program.
File::LockAttempt File::TryLockExclusive() {
    if (fd_ < 0) return Fail(EBADF), LockAttempt::Failed;
    for (;;) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            locked_ = true;
            return LockAttempt::Taken;
        }
        if (errno == EINTR) continue;
        // Another holder is an ordinary result, so no cause is recorded; the caller decides
        // whether to try again.
        if (errno == EWOULDBLOCK) return LockAttempt::Held;
        return Fail(errno), LockAttempt::Failed;
    }
}

void File::Unlock() {
    // The descriptor stays open, so reading and writing can go on without the lock.
    if (fd_ >= 0 && locked_) (void)::flock(fd_, LOCK_UN);
    locked_ = false;
}

bool File::SameFileAs(const File& other) const {
    struct stat a {};
    struct stat b {};
    // Inode numbers are unique only within one device, so both are compared. Two hard links to one
    // file are equal; a closed File equals nothing, itself included.
    return fd_ >= 0 && other.fd_ >= 0 && ::fstat(fd_, &a) == 0 && ::fstat(other.fd_, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::optional<FileId> File::Identity() const {
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FileId> IdentityOf(const std::filesystem::path& path) {
    struct stat st {};
    // stat follows links, so a link yields its target's identity. Directory::EntryIdentity()
    // yields the link's own.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::string* error,
                   std::int64_t maxBytes) {
    out.clear();
    std::string cause;
    // Clears `out` on failure, so a caller never sees half a file.
    auto fail = [&](std::string why) {
        out.clear();
        if (error) *error = std::move(why);
        return false;
    };
    const int fd = OpenRegular(path.c_str(), O_RDONLY, cause);
    if (fd < 0) return fail(cause);
    struct stat st {};
    (void)::fstat(fd, &st);
    // Refuses by the reported size before any memory is taken; the check after the loop catches a
    // file that grew or reported too little.
    if (st.st_size > maxBytes) {
        ::close(fd);
        return fail("Larger than " + std::to_string(maxBytes) + " bytes");
    }
    // The reported size is only a first guess: read on to the end.
    const std::int64_t guess = std::min<std::int64_t>(std::max<std::int64_t>(st.st_size, 0), maxBytes);
    // The extra byte spares a resize at the end: for 1000 bytes the buffer has 1001, the first
    // read fills 1000, and the second finds room and returns 0. It also lets one byte beyond
    // maxBytes show up.
    out.resize(static_cast<std::size_t>(guess) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            if (static_cast<std::int64_t>(done) > maxBytes) break;
            // Matters for files that report size 0, as many in /proc do: the buffer of 1 byte
            // grows to 1 * 2 + 65536 = 65538. The cap of maxBytes + 1 is just enough to prove the
            // file too large.
            const std::int64_t grown =
                std::min<std::int64_t>(static_cast<std::int64_t>(out.size()) * 2 + 65536, maxBytes + 1);
            out.resize(static_cast<std::size_t>(grown));
        }
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which could replace it.
            const int code = errno;
            ::close(fd);
            return fail(ErrorText(code));
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (static_cast<std::int64_t>(done) > maxBytes) return fail("Larger than " + std::to_string(maxBytes) + " bytes");
    out.resize(done);
    return true;
}

void Directory::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

bool Directory::OpenChosen(const std::filesystem::path& path, bool create) {
    Close();
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);  // a failure shows as the open's
    }
    // Links in a chosen path are followed, since no O_NOFOLLOW is given. Children are opened more
    // strictly.
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd_ >= 0 || Fail(errno);
}

bool Directory::OpenChild(const Directory& parent, std::string_view name) {
    Close();
    if (parent.fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    // EEXIST says only that something has the name. OpenExistingChild() then finds out whether it
    // is a real folder, so a link planted there is not entered.
    if (::mkdirat(parent.fd_, std::string(name).c_str(), 0777) != 0 && errno != EEXIST) return Fail(errno);
    return OpenExistingChild(parent, name);
}

bool Directory::OpenExistingChild(const Directory& parent, std::string_view name) {
    Close();
    if (parent.fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    const std::string n(name);
    // The second try happens only when the descriptor table was full and its limit could be
    // raised.
    for (int attempt = 0; attempt < 2; ++attempt) {
        fd_ = ::openat(parent.fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd_ >= 0) return true;
        if (errno != EMFILE || !RaiseDescriptorLimit()) break;
    }
    // With O_DIRECTORY and O_NOFOLLOW together, a link may be reported by either code, so both
    // share one message.
    if (errno == ELOOP || errno == ENOTDIR) return Fail("A link or a file stands where the folder should be");
    return Fail(errno);
}

namespace {

// Kind, size and identity of entry `name` of the folder `fd`, links not followed.
std::string DescribeAt(int fd, const char* name, Directory::Listed& item) {
    struct stat st {};
    if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return ErrorText(errno);
    // Size and identity are filled in for regular files alone; for other kinds they keep what the
    // item held.
    item.kind = Directory::Listed::Kind::Other;
    if (S_ISREG(st.st_mode)) {
        item.kind = Directory::Listed::Kind::File;
        item.size = static_cast<std::int64_t>(st.st_size);
        item.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    } else if (S_ISDIR(st.st_mode)) {
        item.kind = Directory::Listed::Kind::Folder;
    } else if (S_ISLNK(st.st_mode)) {
        item.kind = Directory::Listed::Kind::Link;
    }
    item.described = true;
    return {};
}

}  // namespace

// With `later` false, each entry is described before it is added. With `later` true, files and
// entries of unknown type are added undescribed, for Describe() to complete when needed. On
// failure `out` keeps the entries gathered so far.
bool Directory::List(std::vector<Listed>& out, bool later) {
    out.clear();
    if (fd_ < 0) return Fail(EBADF);
    // The stream gets a descriptor of its own, so that this one stays usable.
    const int copy = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return Fail(errno);
    // On success the stream owns `copy` and closedir closes it; only on failure must it be closed
    // by hand. It was opened anew because a duplicate would share the read position, and a second
    // listing would start where the first ended.
    DIR* d = ::fdopendir(copy);
    if (d == nullptr) {
        const int code = errno;
        ::close(copy);
        return Fail(code);
    }
    bool ok = true;
    for (;;) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0) ok = Fail(errno);
            break;
        }
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        Listed item;
        item.name.assign(name);
        // A folder, a link or a special file is told by the listing's own type where the file system
        // gives one; a file's size and identity take a call of their own.
        switch (later ? static_cast<int>(e->d_type) : DT_UNKNOWN) {
            case DT_DIR:
                item.kind = Listed::Kind::Folder;
                break;
            case DT_LNK:
                item.kind = Listed::Kind::Link;
                break;
            case DT_FIFO:
            case DT_CHR:
            case DT_BLK:
            case DT_SOCK:
                item.kind = Listed::Kind::Other;
                break;
            default:
                // Reached by regular files, by file systems that give no type, and by every entry
                // when `later` is false.
                item.described = false;
        }
        if (!item.described && !later) {
            if (std::string why = DescribeAt(fd_, e->d_name, item); !why.empty()) {
                ok = Fail(std::move(why));
                break;
            }
        }
        out.push_back(std::move(item));
    }
    ::closedir(d);
    return ok;
}

std::string Directory::Describe(Listed& entry) const {
    // Costs no system call for an entry already described, so callers may ask for each. The cause
    // is returned, not stored, and the entry stays undescribed after a failure.
    if (entry.described) return {};
    if (fd_ < 0) return ErrorText(EBADF);
    return DescribeAt(fd_, entry.name.c_str(), entry);
}

namespace {

// Opens entry `name` of the folder `dirFd` for reading, never through a link; a full descriptor table
// raised once.
int OpenEntry(int dirFd, const std::string& name) {
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // Any failure other than a full table ends the loop with its errno intact for the caller's
        // message.
        if (fd < 0 && (errno != EMFILE || !RaiseDescriptorLimit())) break;
    }
    return fd;
}

}  // namespace

bool Directory::OpenFile(std::string_view name, File& out, std::int64_t* size) {
    // Closed before any check, so after a failure `out` holds no earlier file. The cause is kept
    // in the Directory, not in `out`.
    out.Close();
    if (fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    const int fd = OpenEntry(fd_, std::string(name));
    if (fd < 0) return Fail(errno == ELOOP ? std::string("It is a link") : ErrorText(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(kNotRegularFile);
    }
    // O_NONBLOCK means nothing for a regular file's reads, so it stays (one call less per file).
    if (size) *size = static_cast<std::int64_t>(st.st_size);
    out.fd_ = fd;
    out.writable_ = false;
    return true;
}

// Meant for a name that List() gave as a regular file, with its size known from there. If a link
// has taken the name since, the open still refuses it.
bool Directory::OpenListedFile(std::string_view name, File& out) {
    out.Close();
    if (fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    // No fstat: a FIFO, a socket or a folder fails to read (O_NONBLOCK: the open never waits), a device
    // reads on past the size listed.
    const int fd = OpenEntry(fd_, std::string(name));
    if (fd < 0) return Fail(errno == ELOOP ? std::string("It is a link") : ErrorText(errno));
    out.fd_ = fd;
    out.writable_ = false;
    return true;
}

bool Directory::OpenSame(const Directory& other) {
    Close();
    if (other.fd_ < 0) return Fail(EBADF);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Each Directory gets a descriptor of its own and closes only that one. F_DUPFD_CLOEXEC is
        // used because a plain dup would let started programs inherit it.
        fd_ = ::fcntl(other.fd_, F_DUPFD_CLOEXEC, 0);
        if (fd_ >= 0) return true;
        if (errno != EMFILE || !RaiseDescriptorLimit()) break;
    }
    return Fail(errno);
}

namespace {

// Why what stands at `name` may not be replaced by a new file: "" when it may (or nothing stands there).
std::string Refusal(int dirFd, const std::string& name, const std::function<bool(const FileId&)>& isProtected) {
    struct stat st {};
    // An entry that cannot be examined counts as absent; if it does stand in the way, the rename
    // that follows reports it.
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISDIR(st.st_mode)) return ErrorText(EISDIR);
    const FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    // A link is judged as itself: the rename replaces the link and leaves its target alone, even a
    // protected one. An empty `isProtected` protects nothing.
    if (S_ISREG(st.st_mode) && isProtected && isProtected(id)) return FixedText(Cause::ArchiveFile);
    return {};
}

// Whether linkat may name a file by its handle (AT_EMPTY_PATH): since Linux 6.10 for a file the process
// opened itself, before that only with CAP_DAC_READ_SEARCH. -1 until the first link tells.
std::atomic<int> linkByHandle{-1};

// Gives the unnamed file `fd` the name `name` in `dirFd`: 0, or the error code. By the handle where the
// system allows it (one path lookup), else through /proc/self/fd (two, one of them in /proc).
int LinkUnnamed(int fd, int dirFd, const std::string& name) {
    // Relaxed order is enough, since the value is only a hint: threads that race at worst each try
    // the handle once.
    if (linkByHandle.load(std::memory_order_relaxed) != 0) {
        if (::linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) {
            linkByHandle.store(1, std::memory_order_relaxed);
            return 0;
        }
        const int code = errno;
        // ENOENT is the kernel's refusal without the capability; EPERM and EINVAL where it knows no such link.
        if (code != ENOENT && code != EPERM && code != EINVAL) return code;
        // Only the first verdict is stored. After a link by handle has worked, such a code sends
        // just this call through /proc and later ones still try the handle.
        if (linkByHandle.load(std::memory_order_relaxed) == -1) linkByHandle.store(0, std::memory_order_relaxed);
    }
    char path[32];
    // Fits the 32 bytes: 14 for the fixed part, at most 11 for an int, and the end mark.
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    // The /proc entry is itself a link, so AT_SYMLINK_FOLLOW is needed to reach the open file
    // behind it.
    return ::linkat(AT_FDCWD, path, dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

std::string TemporaryName() {
    static std::atomic<unsigned> counter{0};
    // The process number keeps programs apart and the counter keeps threads apart: process 4321
    // makes ".quillmarsh-4321-0.part", then "-1.part". An ended process with the same number may
    // have left one behind, which is why callers try again on EEXIST.
    return ".quillmarsh-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".part";
}

}  // namespace

bool Directory::NewFile::Commit() {
    // Already committed, abandoned or moved from: there is nothing to name, and error_ is left as
    // it was.
    if (dirFd_ < 0) return false;
    if (unnamed_) {
        // Linked in under its name once complete; something standing there is judged, then replaced
        // through a temporary name.
        int code = LinkUnnamed(file_.fd_, dirFd_, name_);
        if (code == 0) {
            unnamed_ = false;
            file_.Close();
            dirFd_ = -1;
            return true;
        }
        if (code == EEXIST) {
            error_ = Refusal(dirFd_, name_, isProtected_);
            if (!error_.empty()) {
                Abandon();
                return false;
            }
            // linkat cannot replace an entry, so the file first gets a free temporary name, which
            // the rename below can move over the old one. If 100 names are all taken, code stays
            // EEXIST and the commit fails.
            for (int attempt = 0; attempt < 100; ++attempt) {
                temp_ = TemporaryName();
                code = LinkUnnamed(file_.fd_, dirFd_, temp_);
                if (code != EEXIST) break;
            }
        }
        if (code != 0) {
            temp_.clear();
            error_ = ErrorText(code);
            Abandon();
            return false;
        }
        // From here it is an ordinary named temporary file, so Abandon() must unlink it. What
        // stands at the name was judged above, so the second check is skipped.
        unnamed_ = false;
        noReplace_ = false;
    }
    file_.Close();
    if (temp_.empty()) {
        dirFd_ = -1;
        return true;
    }
    if (noReplace_) {
        // Nothing standing at the name: one call. Else what stands there is judged before it is replaced.
        if (::renameat2(dirFd_, temp_.c_str(), dirFd_, name_.c_str(), RENAME_NOREPLACE) == 0) {
            dirFd_ = -1;
            return true;
        }
        // EEXIST means the name is taken; EINVAL and ENOSYS mean the file system or kernel lacks
        // this kind of rename. All three go on to Refusal() and the plain rename; other codes are
        // real failures.
        if (errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
            error_ = ErrorText(errno);
            Abandon();
            return false;
        }
        error_ = Refusal(dirFd_, name_, isProtected_);
        if (!error_.empty()) {
            Abandon();
            return false;
        }
    }
    // The rename swaps the entry in one step: whoever opens the name gets the old file or the
    // complete new one. Both names lie in one folder, so it never crosses file systems.
    if (::renameat(dirFd_, temp_.c_str(), dirFd_, name_.c_str()) != 0) {
        error_ = ErrorText(errno);
        Abandon();
        return false;
    }
    // Marks the file as settled, so a later Abandon() does not remove it.
    dirFd_ = -1;
    return true;
}

void Directory::NewFile::Abandon() {
    file_.Close();
    if (dirFd_ < 0) return;
    // An unnamed file has no entry and vanishes when its descriptor closes. error_ is left alone,
    // so the cause Commit() stored before calling this survives.
    if (!unnamed_) (void)::unlinkat(dirFd_, (temp_.empty() ? name_ : temp_).c_str(), 0);
    unnamed_ = false;
    dirFd_ = -1;
}

bool Directory::CreateTemporary(std::string_view name, NewFile& out) {
    out.Abandon();
    if (fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    struct stat st {};
    // A file cannot be renamed over a folder, so this fails now and not after all the data has
    // been written.
    if (::fstatat(fd_, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return Fail(EISDIR);
    out.name_.assign(name);
    // Commit() then replaces what stands at the name without asking Refusal(), unlike a file from
    // CreateFile().
    out.noReplace_ = false;
    out.unnamed_ = false;
    // Opened for reading too, so what was written can be read back before the commit.
    constexpr int kCreate = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        out.temp_ = TemporaryName();
        fd = ::openat(fd_, out.temp_.c_str(), kCreate, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        out.temp_.clear();
        return Fail(errno);
    }
    out.file_.fd_ = fd;
    out.file_.writable_ = true;
    // Borrowed, not duplicated: Commit() and Abandon() use this number, so the Directory must not
    // be closed or reopened before them.
    out.dirFd_ = fd_;
    return true;
}

// For a link, the result is the link's own identity and `followed` gets its target's. `followed`
// stays empty when the entry is no link or its target cannot be reached.
std::optional<FileId> Directory::EntryIdentity(std::string_view name, std::optional<FileId>* followed) const {
    if (followed) followed->reset();
    if (fd_ < 0 || !IsPlainComponent(name)) return std::nullopt;
    const std::string n(name);
    struct stat st {};
    if (::fstatat(fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (followed && S_ISLNK(st.st_mode)) {
        struct stat target {};
        if (::fstatat(fd_, n.c_str(), &target, 0) == 0)
            *followed = FileId{static_cast<std::uint64_t>(target.st_dev), static_cast<std::uint64_t>(target.st_ino)};
    }
    return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

bool Directory::RemoveEntry(std::string_view name) {
    if (fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    // An entry already gone counts as removed. Without AT_REMOVEDIR a folder is refused, and a
    // link is removed without touching its target.
    if (::unlinkat(fd_, std::string(name).c_str(), 0) == 0 || errno == ENOENT) return true;
    return Fail(errno);
}

bool Directory::Sync() {
    if (fd_ < 0) return Fail(EBADF);
    // Makes the folder's entries durable, such as a name Commit() has just given; without it a
    // power loss can undo the rename though the data was flushed.
    return ::fsync(fd_) == 0 || Fail(errno);
}

bool Directory::CreateFile(std::string_view name, NewFile& out, const std::function<bool(const FileId&)>& isProtected) {
    out.Abandon();
    if (fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    out.name_.assign(name);
    out.temp_.clear();
    // Kept until Commit(), which asks it only when something stands at the name, so whatever it
    // refers to must live that long.
    out.isProtected_ = isProtected;
    // A file under its own name is whole: made without a name and linked in when complete (a kill
    // leaves nothing behind), or where the file system has no unnamed files, under a temporary name and
    // renamed.
    int fd = ::openat(fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    out.unnamed_ = fd >= 0;
    // A full descriptor table would stop the named way as well, so that case goes straight to
    // raising the limit.
    if (fd < 0 && errno != EMFILE) {
        constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            out.temp_ = TemporaryName();
            fd = ::openat(fd_, out.temp_.c_str(), kCreate, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
    }
    if (fd < 0) {
        out.temp_.clear();
        // Starts over at most once: after a successful raise the soft limit equals the hard one,
        // so the next call returns false.
        if (errno == EMFILE && RaiseDescriptorLimit()) return CreateFile(name, out, isProtected);
        return Fail(errno);
    }
    out.file_.fd_ = fd;
    out.file_.writable_ = true;
    out.dirFd_ = fd_;
    // Lets Commit() first try a rename that replaces nothing, and examine the old entry only if
    // there is one.
    out.noReplace_ = true;
    return true;
}

}  // namespace qm
