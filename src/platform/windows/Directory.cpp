// Folders on Windows: the chosen folder and its children held open, new files made under a temporary name
// and renamed into place, entries removed and listed relative to the held handle.
#include <cerrno>
#include <cstring>

#include "FileInternal.h"
#include "WindowsText.h"
#include "base/Failure.h"
#include "base/File.h"

namespace qm {

using namespace winfile;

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
