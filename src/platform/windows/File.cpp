// The file layer on Windows: CreateFileW with full sharing, positioned ReadFile/WriteFile, FlushFileBuffers,
// LockFileEx, and entries made relative to a held folder handle (NtCreateFile with a root directory) that
// never pass through a reparse point below the chosen folder.
#include "base/File.h"

#include <windows.h>
#include <winternl.h>
#undef CreateFile  // Directory::CreateFile is ours

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "WindowsText.h"
#include "base/Failure.h"

namespace qm {

namespace {

// Handles are kept in the header's int: Windows gives handles 32 significant bits for exactly this.
HANDLE H(int fd) { return LongToHandle(fd); }
int Fd(HANDLE h) { return h == INVALID_HANDLE_VALUE || h == nullptr ? -1 : HandleToLong(h); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The POSIX code nearest to a Win32 error; 0 when there is none.
int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_TOO_MANY_OPEN_FILES:
            return EMFILE;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        default:
            return 0;
    }
}

// The last Win32 error in words, worded as the C library words its POSIX code so that causes read the same
// on every platform (the system's own words for errors without one). errno gets that code, or EIO.
std::string LastCause(DWORD code = GetLastError()) {
    // Another program holds the file without sharing it. errno stays EACCES, as the C library reports it,
    // so that an open for writing still falls back to reading.
    if (code == ERROR_SHARING_VIOLATION) {
        errno = EACCES;
        return FixedText(Cause::InUse);
    }
    const int posix = ErrnoOf(code);
    errno = posix != 0 ? posix : EIO;
    return posix != 0 ? ErrorText(posix) : win::SystemMessage(code);
}

std::string StatusCause(NTSTATUS status) { return LastCause(RtlNtStatusToDosError(status)); }

// The cause of a failed call on `path`, or on entry `path` of a folder: one the system cannot take for its
// length says so, whatever the system answered ("not found" under Wine, "invalid name" on Windows).
std::string PathCause(std::wstring_view path, DWORD code) {
    if (!win::TooLong(path)) return LastCause(code);
    errno = ENAMETOOLONG;
    return ErrorText(ENAMETOOLONG);
}
std::string PathCause(std::wstring_view path, NTSTATUS status) {
    return PathCause(path, RtlNtStatusToDosError(status));
}

bool QueryInfo(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) { return GetFileInformationByHandle(h, &info) != 0; }

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// Opens an existing file and keeps it only when it is a regular file on a disk (no folder, device or pipe).
HANDLE OpenRegular(const std::filesystem::path& path, DWORD access, std::string& error) {
    const std::wstring wide = win::SystemPath(path);
    HANDLE h = CreateFileW(wide.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        error = PathCause(wide, GetLastError());
        return h;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = GetFileType(h) == FILE_TYPE_DISK && QueryInfo(h, info);
    if (!disk || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        error = disk ? ErrorText(EISDIR) : std::string(kNotRegularFile);
        CloseHandle(h);
        errno = EINVAL;
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// A name that stays one entry of its folder: no separator, no stream or drive colon, no zero byte.
bool IsPlainComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

// NtCreateFile relative to a folder handle; the entry itself is never followed when it is a reparse point.
NTSTATUS OpenRelative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                      HANDLE& out, bool follow = false) {
    UNICODE_STRING str;
    str.Buffer = const_cast<PWSTR>(name.c_str());
    str.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    str.MaximumLength = str.Length;
    OBJECT_ATTRIBUTES attr;
    InitializeObjectAttributes(&attr, &str, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    out = INVALID_HANDLE_VALUE;
    HANDLE h = nullptr;
    const NTSTATUS status =
        NtCreateFile(&h, access | SYNCHRONIZE, &attr, &io, nullptr, FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT | (follow ? 0 : FILE_OPEN_REPARSE_POINT), nullptr, 0);
    if (status >= 0) out = h;
    return status;
}

constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);

// What stands at `name` in `dir`, reparse points not followed (or followed, when asked); false when nothing
// could be opened there.
bool EntryInfo(HANDLE dir, const std::wstring& name, BY_HANDLE_FILE_INFORMATION& info, bool follow = false) {
    HANDLE h = INVALID_HANDLE_VALUE;
    if (OpenRelative(dir, name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, h, follow) < 0)
        return false;
    const bool known = QueryInfo(h, info);
    CloseHandle(h);
    return known;
}

bool IsFolder(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The final path of an open file or folder, as "\\?\C:\Out\D"; empty when the system cannot give one.
std::wstring FinalPath(HANDLE h) {
    std::wstring path(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(n + 1);
    }
    return {};
}

bool SameText(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Whether `child`, opened as entry `name` of `parent`, is that entry and not a folder it leads to: its
// final path is the parent's with the name appended. The reparse-point attribute alone is one bypass away
// (a link the system does not show as one, as Wine's Unix links). Where the system gives no final path
// (Wine past the classic length limit) the attribute is all there is to go by.
bool IsChildOf(HANDLE parent, HANDLE child, const std::wstring& name) {
    std::wstring above = FinalPath(parent);
    const std::wstring path = FinalPath(child);
    if (above.empty() || path.empty()) return true;
    if (above.back() != L'\\') above += L'\\';
    return path.size() == above.size() + name.size() &&
           SameText(std::wstring_view(path).substr(0, above.size()), above) &&
           SameText(std::wstring_view(path).substr(above.size()), name);
}

// Opens folder `name` below `parent` (made when `disposition` says so), never through a reparse point
// and only when it is that entry (IsChildOf): "" with the handle in `h`, or the cause.
std::string OpenFolderBelow(HANDLE parent, std::string_view name, ACCESS_MASK access, ULONG disposition, HANDLE& h) {
    const std::wstring wide = win::Wide(name);
    const NTSTATUS status =
        OpenRelative(parent, wide, access, disposition, FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, h);
    constexpr const char* kNotAFolder = "A link or a file stands where the folder should be";
    if (status == kNotADirectory) return kNotAFolder;
    if (status < 0) return PathCause(wide, status);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!QueryInfo(h, info) || !IsFolder(info)) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        return kNotAFolder;
    }
    if (!IsChildOf(parent, h, wide)) {
        CloseHandle(h);
        h = INVALID_HANDLE_VALUE;
        return "The folder leads elsewhere than below its parent";
    }
    return "";
}

// Creates a new file under a fresh temporary name in `dir`; `temp` gets the name.
NTSTATUS CreateUnderTemporaryName(HANDLE dir, std::string& temp, HANDLE& h) {
    constexpr ACCESS_MASK kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
    static std::atomic<unsigned> counter{0};
    NTSTATUS status = kNameCollision;
    for (int attempt = 0; attempt < 100 && status == kNameCollision; ++attempt) {
        temp = ".quillmarsh-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++) + ".part";
        status = OpenRelative(dir, win::Wide(temp), kAccess, FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
    }
    return status;
}

constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);

// Whether another handle holds the file at `name` in `dir` open: an open that shares nothing fails then.
// A rename over such a file is refused as "access denied", which alone would read as a permission.
bool HeldOpen(HANDLE dir, const std::wstring& name) {
    UNICODE_STRING str;
    str.Buffer = const_cast<PWSTR>(name.c_str());
    str.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    str.MaximumLength = str.Length;
    OBJECT_ATTRIBUTES attr;
    InitializeObjectAttributes(&attr, &str, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS status =
        NtCreateFile(&h, DELETE | SYNCHRONIZE, &attr, &io, nullptr, FILE_ATTRIBUTE_NORMAL, 0, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
    if (status >= 0) CloseHandle(h);
    return status == kSharingViolation;
}

// Marks an open file for removal when its last handle closes.
bool DeleteOnClose(HANDLE h) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

// The writer's lock is one byte far past any data: only other writers' locks meet it, never a read.
constexpr std::uint64_t kLockOffset = 0x7FFFFFFFFFFFFFF0ull;

// An OVERLAPPED that names file offset `pos`.
OVERLAPPED At(std::uint64_t pos) {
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

bool File::OpenWritableOrReadOnly(const std::filesystem::path& path) {
    if (Open(path, Mode::ReadWrite)) return true;
    const int code = errno;
    if (code != EACCES && code != EROFS && code != EPERM) return false;
    return Open(path, Mode::Read);
}

namespace {
HANDLE CreateNamed(const std::wstring& wide, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}
}  // namespace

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

bool File::CreateReplacing(const std::filesystem::path& path) {
    Close();
    const std::wstring wide = win::SystemPath(path);
    // A link at the path is replaced, never written through (it could point anywhere).
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        const bool removed =
            (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str());
        if (!removed) return Fail(LastCause());
        fd_ = Fd(CreateNamed(wide, CREATE_NEW));
    } else {
        fd_ = Fd(CreateNamed(wide, CREATE_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT));
    }
    writable_ = fd_ >= 0;
    return fd_ >= 0 || Fail(PathCause(wide, GetLastError()));
}

void File::Close() {
    if (fd_ >= 0) {
        CloseHandle(H(fd_));  // also lets go of the lock
        fd_ = -1;
    }
    locked_ = false;
    writable_ = false;
}

std::int64_t File::ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const {
    if (fd_ < 0 || offset < 0) return -1;
    std::size_t done = 0;
    while (done < out.size()) {
        const auto want = static_cast<DWORD>(std::min<std::size_t>(out.size() - done, 1u << 30));
        OVERLAPPED at = At(static_cast<std::uint64_t>(offset) + done);
        DWORD got = 0;
        if (!ReadFile(H(fd_), out.data() + done, want, &got, &at)) {
            const DWORD code = GetLastError();
            if (code == ERROR_HANDLE_EOF) break;
            errno = ErrnoOf(code) != 0 ? ErrnoOf(code) : EIO;
            return done > 0 ? static_cast<std::int64_t>(done) : -1;
        }
        if (got == 0) break;
        done += got;
    }
    return static_cast<std::int64_t>(done);
}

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

bool File::WriteAt(std::int64_t offset, std::span<const std::uint8_t> data) {
    if (fd_ < 0 || offset < 0) return Fail(EBADF);
    if (!FaultAllowed("write")) return Fail(EIO);
    std::size_t done = 0;
    while (done < data.size()) {
        const auto want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        OVERLAPPED at = At(static_cast<std::uint64_t>(offset) + done);
        DWORD wrote = 0;
        if (!WriteFile(H(fd_), data.data() + done, want, &wrote, &at)) return Fail(LastCause());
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
    return a && b && *a == *b;
}

std::optional<FileId> File::Identity() const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (fd_ < 0 || !QueryInfo(H(fd_), info)) return std::nullopt;
    return IdOf(info);
}

std::optional<FileId> IdentityOf(const std::filesystem::path& path) {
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
    if (size > maxBytes) return fail("Larger than " + std::to_string(maxBytes) + " bytes");
    // The reported size is only a first guess: read on to the end.
    const std::int64_t guess = std::min<std::int64_t>(std::max<std::int64_t>(size, 0), maxBytes);
    out.resize(static_cast<std::size_t>(guess) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == out.size()) {
            if (static_cast<std::int64_t>(done) > maxBytes) break;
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

void Directory::Close() {
    if (fd_ >= 0) {
        CloseHandle(H(fd_));
        fd_ = -1;
    }
}

namespace {
// The length of a path's root: "C:\\", "\\?\\C:\\", "\\\\server\\share\\", "\\\\?\\UNC\\server\\share\\".
std::size_t RootLength(const std::wstring& path) {
    std::size_t at = 0;
    bool share = false;
    if (path.starts_with(L"\\\\?\\UNC\\")) {
        at = 8;
        share = true;
    } else if (path.starts_with(L"\\\\?\\")) {
        at = 4;
    } else if (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') && (path[1] == L'\\' || path[1] == L'/')) {
        at = 2;
        share = true;
    }
    if (share) {
        for (int part = 0; part < 2 && at < path.size(); ++part) {
            const std::size_t end = path.find_first_of(L"\\/", at);
            at = end == std::wstring::npos ? path.size() : end + 1;
        }
        return at;
    }
    if (path.size() >= at + 2 && path[at + 1] == L':') return std::min(path.size(), at + 3);
    return at;
}

// Makes a folder and its missing parents, one component after another below its root: std::filesystem
// does not take the "\\?\\" form apart. Parents that exist or cannot be made are passed over.
void MakeFolders(const std::wstring& path) {
    const std::size_t root = RootLength(path);
    for (std::size_t cut = path.find_first_of(L"\\/", root); cut != std::wstring::npos;
         cut = path.find_first_of(L"\\/", cut + 1)) {
        if (cut > root) CreateDirectoryW(path.substr(0, cut).c_str(), nullptr);
    }
    CreateDirectoryW(path.c_str(), nullptr);
}

constexpr ACCESS_MASK kFolderAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;
}  // namespace

bool Directory::OpenChosen(const std::filesystem::path& path, bool create) {
    Close();
    const std::wstring wide = win::SystemPath(path);
    if (create) MakeFolders(wide);  // a failure shows as the open's
    HANDLE h = CreateFileW(wide.c_str(), kFolderAccess, kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(PathCause(wide, GetLastError()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!QueryInfo(h, info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(h);
        return Fail(ENOTDIR);
    }
    fd_ = Fd(h);
    return true;
}

bool Directory::OpenChild(const Directory& parent, std::string_view name) {
    Close();
    if (parent.fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string cause = OpenFolderBelow(H(parent.fd_), name, kFolderAccess, FILE_OPEN_IF, h);
    if (!cause.empty()) return Fail(std::move(cause));
    fd_ = Fd(h);
    return true;
}

bool Directory::OpenSame(const Directory& other) {
    Close();
    if (other.fd_ < 0) return Fail(EBADF);
    HANDLE h = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), H(other.fd_), GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return Fail(LastCause());
    fd_ = Fd(h);
    return true;
}

bool Directory::NewFile::Commit() {
    if (dirFd_ < 0) return false;
    if (!temp_.empty()) {
        // Renamed through its own handle, relative to the folder it was made in: the NT call, since the
        // Win32 one would read the new name as a path of the current folder.
        if (!file_.IsOpen()) {
            error_ = ErrorText(EBADF);
            Abandon();
            return false;
        }
        const std::wstring target = win::Wide(name_);
        const std::size_t bytes = target.size() * sizeof(wchar_t);
        std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFORMATION) + bytes);
        auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
        info->ReplaceIfExists = TRUE;
        info->RootDirectory = H(dirFd_);
        info->FileNameLength = static_cast<ULONG>(bytes);
        std::memcpy(info->FileName, target.data(), bytes);
        IO_STATUS_BLOCK io{};
        const NTSTATUS status = NtSetInformationFile(H(file_.NativeHandle()), &io, info,
                                                     static_cast<ULONG>(buffer.size()), FileRenameInformation);
        if (status < 0) {
            // A file another program holds at the name is in use, as an open of it would say.
            const bool held = (status == kAccessDenied || status == kSharingViolation) && HeldOpen(H(dirFd_), target);
            error_ = held ? LastCause(ERROR_SHARING_VIOLATION) : PathCause(target, status);
            Abandon();
            return false;
        }
    }
    file_.Close();
    dirFd_ = -1;
    return true;
}

void Directory::NewFile::Abandon() {
    if (dirFd_ < 0) {
        file_.Close();
        return;
    }
    if (file_.IsOpen()) {
        (void)DeleteOnClose(H(file_.NativeHandle()));
    } else {
        HANDLE h = INVALID_HANDLE_VALUE;
        if (OpenRelative(H(dirFd_), win::Wide(temp_.empty() ? name_ : temp_), DELETE, FILE_OPEN,
                         FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE, h) >= 0)
            CloseHandle(h);
    }
    file_.Close();
    dirFd_ = -1;
}

bool Directory::CreateFile(std::string_view name, NewFile& out, const std::function<bool(const FileId&)>& isProtected) {
    out.Abandon();
    if (fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    out.name_.assign(name);
    out.temp_.clear();
    // Something standing there is never written through (it may be a link or a hard link to another
    // file); and a new file is made under a temporary name too, renamed when complete.
    BY_HANDLE_FILE_INFORMATION info{};
    if (EntryInfo(H(fd_), win::Wide(out.name_), info)) {
        if (IsFolder(info)) return Fail(EISDIR);
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isProtected && isProtected(IdOf(info)))
            return Fail(FixedText(Cause::ArchiveFile));
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    const NTSTATUS status = CreateUnderTemporaryName(H(fd_), out.temp_, h);
    if (status < 0) {
        out.temp_.clear();
        return Fail(StatusCause(status));
    }
    out.file_.fd_ = Fd(h);
    out.file_.writable_ = true;
    out.dirFd_ = fd_;
    return true;
}

bool Directory::CreateTemporary(std::string_view name, NewFile& out) {
    out.Abandon();
    if (fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    BY_HANDLE_FILE_INFORMATION info{};
    if (EntryInfo(H(fd_), win::Wide(name), info) && IsFolder(info)) return Fail(EISDIR);
    out.name_.assign(name);
    HANDLE h = INVALID_HANDLE_VALUE;
    const NTSTATUS status = CreateUnderTemporaryName(H(fd_), out.temp_, h);
    if (status < 0) {
        out.temp_.clear();
        return Fail(StatusCause(status));
    }
    out.file_.fd_ = Fd(h);
    out.file_.writable_ = true;
    out.dirFd_ = fd_;
    return true;
}

std::optional<FileId> Directory::EntryIdentity(std::string_view name, std::optional<FileId>* followed) const {
    if (followed) followed->reset();
    if (fd_ < 0 || !IsPlainComponent(name)) return std::nullopt;
    const std::wstring wide = win::Wide(name);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!EntryInfo(H(fd_), wide, info)) return std::nullopt;
    if (followed && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        BY_HANDLE_FILE_INFORMATION target{};
        if (EntryInfo(H(fd_), wide, target, true)) *followed = IdOf(target);
    }
    return IdOf(info);
}

bool Directory::RemoveEntry(std::string_view name) {
    if (fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    // The entry itself, a reparse point included, never what it points to; a folder stays.
    HANDLE h = INVALID_HANDLE_VALUE;
    const NTSTATUS status =
        OpenRelative(H(fd_), win::Wide(name), DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, h);
    if (status == kNameNotFound || status == kPathNotFound) return true;
    if (status < 0) return Fail(StatusCause(status));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!QueryInfo(h, info) || IsFolder(info)) {
        CloseHandle(h);
        return Fail(EISDIR);
    }
    const bool marked = DeleteOnClose(h);
    const std::string cause = marked ? std::string() : LastCause();
    CloseHandle(h);
    return marked || Fail(cause);
}

bool Directory::Sync() {
    if (fd_ < 0) return Fail(EBADF);
    // The folder's entries live in its own file on NTFS: flushing its handle writes them out.
    return FlushFileBuffers(H(fd_)) || Fail(LastCause());
}

bool Directory::OpenExistingChild(const Directory& parent, std::string_view name) {
    Close();
    if (parent.fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    constexpr ACCESS_MASK kReadFolder = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
    HANDLE h = INVALID_HANDLE_VALUE;
    std::string cause = OpenFolderBelow(H(parent.fd_), name, kReadFolder, FILE_OPEN, h);
    if (!cause.empty()) return Fail(std::move(cause));
    fd_ = Fd(h);
    return true;
}

// The listing gives every entry's kind, size and identity: nothing is left for Describe().
bool Directory::List(std::vector<Listed>& out, bool) {
    out.clear();
    if (fd_ < 0) return Fail(EBADF);
    // Read from the start whatever was read through this handle before.
    std::vector<std::uint8_t> buffer(64 * 1024);
    BY_HANDLE_FILE_INFORMATION folder{};
    const DWORD serial = QueryInfo(H(fd_), folder) ? folder.dwVolumeSerialNumber : 0;
    FILE_INFO_BY_HANDLE_CLASS what = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(H(fd_), what, buffer.data(), static_cast<DWORD>(buffer.size()))) {
            const DWORD code = GetLastError();
            if (code == ERROR_NO_MORE_FILES) return true;
            out.clear();
            return Fail(LastCause(code));
        }
        what = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
            const std::wstring_view wide(e->FileName, e->FileNameLength / sizeof(wchar_t));
            if (wide != L"." && wide != L"..") {
                Listed item;
                item.name = win::Utf8(wide);
                if (e->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    item.kind = Listed::Kind::Link;
                } else if (e->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    item.kind = Listed::Kind::Folder;
                } else if (e->FileAttributes & FILE_ATTRIBUTE_DEVICE) {
                    item.kind = Listed::Kind::Other;
                } else {
                    item.kind = Listed::Kind::File;
                    item.size = e->EndOfFile.QuadPart;
                    item.id = FileId{serial, static_cast<std::uint64_t>(e->FileId.QuadPart)};
                }
                out.push_back(std::move(item));
            }
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
}

std::string Directory::Describe(Listed&) const { return {}; }

bool Directory::OpenFile(std::string_view name, File& out, std::int64_t* size) {
    out.Close();
    if (fd_ < 0) return Fail(EBADF);
    if (!IsPlainComponent(name)) return Fail(EINVAL);
    HANDLE h = INVALID_HANDLE_VALUE;
    const std::wstring wide = win::Wide(name);
    const NTSTATUS status = OpenRelative(H(fd_), wide, GENERIC_READ, FILE_OPEN, FILE_NON_DIRECTORY_FILE, h);
    if (status == kIsADirectory) return Fail(kNotRegularFile);
    if (status < 0) return Fail(PathCause(wide, status));
    BY_HANDLE_FILE_INFORMATION info{};
    LARGE_INTEGER length{};
    if (GetFileType(h) != FILE_TYPE_DISK || !QueryInfo(h, info) || !GetFileSizeEx(h, &length) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        const bool link = info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
        CloseHandle(h);
        return Fail(link ? std::string("It is a link") : std::string(kNotRegularFile));
    }
    if (size) *size = length.QuadPart;
    out.fd_ = Fd(h);
    out.writable_ = false;
    return true;
}

// The handle's checks are what tells a link or a folder here.
bool Directory::OpenListedFile(std::string_view name, File& out) { return OpenFile(name, out); }

}  // namespace qm
