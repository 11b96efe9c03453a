// The file layer on Windows: CreateFileW with full sharing, positioned ReadFile/WriteFile, FlushFileBuffers,
// LockFileEx, and entries made relative to a held folder handle (NtCreateFile with a root directory) that
// never pass through a reparse point below the chosen folder.
#include "base/File.h"

#include <cerrno>

#include "FileInternal.h"
#include "WindowsText.h"
#include "base/Failure.h"

namespace qm {

using namespace winfile;

namespace {

// The writer's lock is one byte far past any data: only other writers' locks meet it, never a read.
constexpr std::uint64_t kLockOffset = 0x7FFFFFFFFFFFFFF0ull;

// An OVERLAPPED that names file offset `pos`.
OVERLAPPED At(std::uint64_t pos) {
    // The low 32 bits go to Offset and the rest to OffsetHigh: position 0x100000005 becomes Offset
    // 5 and OffsetHigh 1, so positions past 4 GiB reach the call whole.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(pos);
    at.OffsetHigh = static_cast<DWORD>(pos >> 32);
    return at;
}

}  // namespace

bool File::Open(const std::filesystem::path& path, Mode mode) {
    Close();
    const DWORD access = mode == Mode::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    fd_ = Fd(OpenRegular(path, access, error_));
    writable_ = fd_ >= 0 && mode == Mode::ReadWrite;
    return fd_ >= 0;
}

// Falls back to reading only when the first failure is about permission or a read-only medium; a
// missing file, say, fails at once. After the fallback writable_ is false, which is how the two
// successes differ.
bool File::OpenWritableOrReadOnly(const std::filesystem::path& path) {
    if (Open(path, Mode::ReadWrite)) return true;
    const int code = errno;
    if (code != EACCES && code != EROFS && code != EPERM) return false;
    return Open(path, Mode::Read);
}

namespace {
// On failure the last-error code is left for the caller, which passes it to PathCause; no other
// system call may come in between.
HANDLE CreateNamed(const std::wstring& wide, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}
}  // namespace

// CREATE_NEW makes the existence check and the creation one step: if the name is taken, the call
// fails and what stands there stays untouched.
bool File::CreateExclusive(const std::filesystem::path& path) {
    Close();
    const std::wstring wide = win::SystemPath(path);
    fd_ = Fd(CreateNamed(wide, CREATE_NEW));
    writable_ = fd_ >= 0;
    return fd_ >= 0 || Fail(PathCause(wide, GetLastError()));
}

bool File::CreateOrTruncate(const std::filesystem::path& path) {
    Close();
    const std::wstring wide = win::SystemPath(path);
    fd_ = Fd(CreateNamed(wide, CREATE_ALWAYS));
    writable_ = fd_ >= 0;
    return fd_ >= 0 || Fail(PathCause(wide, GetLastError()));
}

// Unlike CreateOrTruncate, which opens through a link, this looks at the entry itself first and
// removes a link before creating the file.
bool File::CreateReplacing(const std::filesystem::path& path) {
    Close();
    const std::wstring wide = win::SystemPath(path);
    // A link at the path is replaced, never written through (it could point anywhere).
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // INVALID_FILE_ATTRIBUTES has all its bits set, so without the first test a missing file would
    // pass for a link.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link to a folder is itself a directory entry, which DeleteFileW refuses;
        // RemoveDirectoryW removes the link and leaves its target alone.
        const bool removed =
            (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
        if (!removed) return Fail(LastCause());
        // CREATE_NEW, so that an entry put at the name since the removal makes this fail instead
        // of being opened.
        fd_ = Fd(CreateNamed(wide, CREATE_NEW));
    } else {
        fd_ = Fd(CreateNamed(wide, CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT));
    }
    writable_ = fd_ >= 0;
    return fd_ >= 0 || Fail(PathCause(wide, GetLastError()));
}

// Can be called repeatedly: fd_ becomes -1 with the first close, and the flags are reset even when
// nothing was open.
void File::Close() {
    if (fd_ >= 0) {
        CloseHandle(H(fd_));  // also lets go of the lock
        fd_ = -1;
    }
    locked_ = false;
    writable_ = false;
}

// Reads until the buffer is full or the file ends. A count below out.size() means the end or an
// error after some bytes; -1 comes only when nothing was read. A caller that must tell them apart
// reads again at offset plus count.
std::int64_t File::ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0 || offset < 0) return -1;
    std::size_t done = 0;
    while (done < out.size()) {
        // ReadFile takes a 32-bit count, so a request is cut into pieces of at most 1 GiB: 2.5 GiB
        // takes at least three calls.
        const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
        OVERLAPPED at = At(static_cast<std::uint64_t>(offset) + done);
        DWORD got = 0;
        if (!ReadFile(H(fd_), out.data() + done, want, &got, &at)) {
            const DWORD code = GetLastError();
            // With an OVERLAPPED position, a read starting at or past the end fails with this code
            // instead of succeeding with zero bytes.
            if (code == ERROR_HANDLE_EOF) break;
            errno = ErrnoOf(code) != 0 ? ErrnoOf(code) : EIO;
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

// One ReadFile call with no loop, so a short count does not mean the end; for a non-empty buffer,
// 0 does.
std::int64_t File::ReadOnceAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0 || offset < 0) return -1;
    const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size(), 1u << 30));
    OVERLAPPED at = At(static_cast<std::uint64_t>(offset));
    DWORD got = 0;
    if (!ReadFile(H(fd_), out.data(), want, &got, &at)) {
        const DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        errno = ErrnoOf(code) != 0 ? ErrnoOf(code) : EIO;
        return -1;
    }
    return static_cast<std::int64_t>(got);
}

// Success means every byte was written. After a failure, earlier pieces may already be in the
// file.
bool File::WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) {
    if (fd_ < 0 || offset < 0) return Fail(EBADF);
    if (!FaultAllowed("write")) return Fail(EIO);
    std::size_t done = 0;
    while (done < data.size()) {
        const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        OVERLAPPED at = At(static_cast<std::uint64_t>(offset) + done);
        DWORD wrote = 0;
        if (!WriteFile(H(fd_), data.data() + done, want, &wrote, &at)) return Fail(LastCause());
        // Without this, a call that succeeds but writes nothing would repeat forever.
        if (wrote == 0) return Fail(EIO);
        done += wrote;
    }
    return true;
}

std::int64_t File::Size() const {
    LARGE_INTEGER size{};
    if (fd_ < 0 || !GetFileSizeEx(H(fd_), &size)) return -1;
    return size.QuadPart;
}

bool File::Flush() {
    if (fd_ < 0) return Fail(EBADF);
    if (!FaultAllowed("flush")) return Fail(EIO);
    return FlushFileBuffers(H(fd_)) || Fail(LastCause());
}

bool File::Truncate(std::int64_t size) {
    if (fd_ < 0) return Fail(EBADF);
    if (!FaultAllowed("write")) return Fail(EIO);
    FILE_END_OF_FILE_INFO info{};
    info.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(H(fd_), FileEndOfFileInfo, &info, sizeof info) || Fail(LastCause());
}

// Never waits: Held means another handle has the lock and records no error, while Failed does.
File::LockAttempt File::TryLockExclusive() {
    if (fd_ < 0) return Fail(EBADF), LockAttempt::Failed;
    OVERLAPPED at = At(kLockOffset);
    if (LockFileEx(H(fd_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        locked_ = true;
        return LockAttempt::Taken;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return LockAttempt::Held;
    return Fail(LastCause(code)), LockAttempt::Failed;
}

// The offset and the one-byte length must match those in TryLockExclusive, since Windows unlocks
// only the exact range that was locked.
void File::Unlock() {
    if (fd_ >= 0 && locked_) {
        OVERLAPPED at = At(kLockOffset);
        (void)UnlockFileEx(H(fd_), 0, 1, 0, &at);
    }
    locked_ = false;
}

bool File::SameFileAs(const File& other) const {
    const std::optional<FileId> a = Identity();
    const std::optional<FileId> b = other.Identity();
    // Both must be present: comparing the optionals directly would call two unreadable files the
    // same.
    return a && b && *a == *b;
}

std::optional<FileId> File::Identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (fd_ < 0 || !QueryInfo(H(fd_), info)) return std::nullopt;
    return IdOf(info);
}

std::optional<FileId> IdentityOf(const std::filesystem::path& path) {
    // Backup semantics let folders be opened too, and a link is followed, so the identity is its
    // target's.
    HANDLE h = CreateFileW(win::SystemPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = QueryInfo(h, info);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return IdOf(info);
}

bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out, std::string* error,
                   std::int64_t maxBytes) {
    out.clear();
    auto fail = [&](std::string why) {
        out.clear();
        if (error) *error = std::move(why);
        return false;
    };
    File file;
    if (!file.Open(path, File::Mode::Read)) return fail(file.LastError());
    const std::int64_t size = file.Size();
    // A failed Size() gives -1, passes here and becomes a guess of 0.
    if (size > maxBytes) return fail("Larger than " + std::to_string(maxBytes) + " bytes");
    // The reported size is only a first guess: read on to the end.
    const std::int64_t guess = std::min<std::int64_t>(std::max<std::int64_t>(size, 0), maxBytes);
    // The extra byte lets the end be seen without growing: for 100 bytes the buffer is 101, the
    // first read gives 100 and the second 0.
    out.resize(static_cast<std::size_t>(guess) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            if (static_cast<std::int64_t>(done) > maxBytes) break;
            // Growth stops at maxBytes + 1, as one byte over the limit is enough to prove the file
            // too large. A full buffer of 101 grows to 65738 if the limit allows.
            const std::int64_t grown =
                std::min<std::int64_t>(static_cast<std::int64_t>(out.size()) * 2 + 65536, maxBytes + 1);
            out.resize(static_cast<std::size_t>(grown));
        }
        const std::int64_t n = file.ReadAt(static_cast<std::int64_t>(done), std::span(out).subspan(done));
        if (n < 0) return fail(ErrorText(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (static_cast<std::int64_t>(done) > maxBytes) return fail("Larger than " + std::to_string(maxBytes) + " bytes");
    out.resize(done);
    return true;
}

}  // namespace qm
