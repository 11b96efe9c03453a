// Handle queries and entries opened relative to a held folder handle (NtCreateFile with a root directory),
// never through a reparse point below the chosen folder.
#include <atomic>
#include <cerrno>

#include "FileInternal.h"
#include "WindowsText.h"
#include "base/Failure.h"

namespace qm::winfile {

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
                      HANDLE& out, bool follow) {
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

// What stands at `name` in `dir`, reparse points not followed (or followed, when asked); false when nothing
// could be opened there.
bool EntryInfo(HANDLE dir, const std::wstring& name, BY_HANDLE_FILE_INFORMATION& info, bool follow) {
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

}  // namespace qm::winfile
