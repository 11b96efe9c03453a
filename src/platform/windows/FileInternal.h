// Shared by the Windows file-layer sources: handle packing, causes of failed calls, and entries opened
// relative to a held folder handle.
#pragma once

#include <windows.h>
#include <winternl.h>
#undef CreateFile  // Directory::CreateFile is ours

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/File.h"

namespace qm::winfile {

// Handles are kept in base/File.h's int fd: Windows gives handles 32 significant bits for exactly this.
inline HANDLE H(int fd) { return LongToHandle(fd); }
inline int Fd(HANDLE h) { return h == INVALID_HANDLE_VALUE || h == nullptr ? -1 : HandleToLong(h); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr NTSTATUS kPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr NTSTATUS kNotADirectory = static_cast<NTSTATUS>(0xC0000103L);
constexpr NTSTATUS kIsADirectory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS kAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr NTSTATUS kSharingViolation = static_cast<NTSTATUS>(0xC0000043L);

// The POSIX code nearest to a Win32 error; 0 when there is none.
int ErrnoOf(DWORD code);
// The last Win32 error in words, worded as the C library words its POSIX code so that causes read the same
// on every platform (the system's own words for errors without one). errno gets that code, or EIO.
std::string LastCause(DWORD code = GetLastError());
std::string StatusCause(NTSTATUS status);
// The cause of a failed call on `path`, or on entry `path` of a folder: one the system cannot take for its
// length says so, whatever the system answered ("not found" under Wine, "invalid name" on Windows).
std::string PathCause(std::wstring_view path, DWORD code);
std::string PathCause(std::wstring_view path, NTSTATUS status);

bool QueryInfo(HANDLE h, BY_HANDLE_FILE_INFORMATION& info);
FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info);
// Opens an existing file and keeps it only when it is a regular file on a disk (no folder, device or pipe).
HANDLE OpenRegular(const std::filesystem::path& path, DWORD access, std::string& error);
// A name that stays one entry of its folder: no separator, no stream or drive colon, no zero byte.
bool IsPlainComponent(std::string_view name);
// NtCreateFile relative to a folder handle; the entry itself is never followed when it is a reparse point.
NTSTATUS OpenRelative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG disposition, ULONG options,
                      HANDLE& out, bool follow = false);
// What stands at `name` in `dir`, reparse points not followed (or followed, when asked); false when nothing
// could be opened there.
bool EntryInfo(HANDLE dir, const std::wstring& name, BY_HANDLE_FILE_INFORMATION& info, bool follow = false);
bool IsFolder(const BY_HANDLE_FILE_INFORMATION& info);
// The final path of an open file or folder, as "\\?\C:\Out\D"; empty when the system cannot give one.
std::wstring FinalPath(HANDLE h);
bool SameText(std::wstring_view a, std::wstring_view b);
// Whether `child`, opened as entry `name` of `parent`, is that entry and not a folder it leads to: its
// final path is the parent's with the name appended. The reparse-point attribute alone is one bypass away
// (a link the system does not show as one, as Wine's Unix links). Where the system gives no final path
// (Wine past the classic length limit) the attribute is all there is to go by.
bool IsChildOf(HANDLE parent, HANDLE child, const std::wstring& name);
// Opens folder `name` below `parent` (made when `disposition` says so), never through a reparse point
// and only when it is that entry (IsChildOf): "" with the handle in `h`, or the cause.
std::string OpenFolderBelow(HANDLE parent, std::string_view name, ACCESS_MASK access, ULONG disposition, HANDLE& h);
// Creates a new file under a fresh temporary name in `dir`; `temp` gets the name.
NTSTATUS CreateUnderTemporaryName(HANDLE dir, std::string& temp, HANDLE& h);
// Whether another handle holds the file at `name` in `dir` open: an open that shares nothing fails then.
// A rename over such a file is refused as "access denied", which alone would read as a permission.
bool HeldOpen(HANDLE dir, const std::wstring& name);
// Marks an open file for removal when its last handle closes.
bool DeleteOnClose(HANDLE h);

}  // namespace qm::winfile
