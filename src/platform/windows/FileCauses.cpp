// Causes of failed Win32 and native calls, worded as the C library words their POSIX codes.
#include <cerrno>

#include "FileInternal.h"
#include "WindowsText.h"
#include "base/Failure.h"

namespace qm::winfile {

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
std::string LastCause(DWORD code) {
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

}  // namespace qm::winfile
