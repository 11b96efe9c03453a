/*
 * Turns the system's lists of files into UTF-8 paths and back, and tells when a watched file was
 * saved. FilesOfDrop, ClipboardFiles and MakeDropList share one layout, DROPFILES followed by
 * zero-ended names, so ClipboardFiles hands its data straight to FilesOfDrop. FileWatch keeps a
 * stamp per path with the time and size last seen and a change notification on the file's folder.
 * A message loop waits on Notifications, calls Rearm for the one signalled and then asks Changed,
 * which compares the files with their stamps and brings the stamps up to date.
 */
#include "FileLists.h"

#include <algorithm>

namespace qm::win32 {

std::vector<std::string> FilesOfDrop(HDROP drop) {
    std::vector<std::string> out;
    if (!drop) return out;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        // The length leaves out the ending zero that the call writes: an 8 character path needs a
        // buffer of 9 and is cut back to 8 below.
        std::wstring path(length + 1, L'\0');
        if (DragQueryFileW(drop, i, path.data(), length + 1) == 0) continue;
        path.resize(length);
        out.push_back(Utf8(path));
    }
    return out;
}

std::vector<std::string> ClipboardFiles(HWND owner) {
    std::vector<std::string> out;
    // OpenClipboard is tried last, so neither way out here leaves a clipboard to close.
    if (!IsClipboardFormatAvailable(CF_HDROP) || !OpenClipboard(owner)) return out;
    // The handle stays the clipboard's: it is read before CloseClipboard and not freed.
    if (HANDLE data = GetClipboardData(CF_HDROP)) out = FilesOfDrop(static_cast<HDROP>(data));
    CloseClipboard();
    return out;
}

HGLOBAL MakeDropList(const std::vector<std::string>& paths) {
    std::wstring names;
    for (const std::string& p : paths) {
        names += Wide(p);
        names.push_back(L'\0');
    }
    names.append(paths.empty() ? 2 : 1, L'\0');  // an empty list is two zeros
    // One path of 4 characters makes 6 units (its own zero and the list's), so 20 + 12 = 32 bytes.
    const std::size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
    if (!memory) return nullptr;
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::copy(names.begin(), names.end(),
              reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES)));
    GlobalUnlock(memory);
    return memory;
}

std::vector<std::string> SplitMultiSelect(const wchar_t* answer) {
    std::vector<std::string> out;
    if (!answer || !*answer) return out;
    const std::wstring first = answer;
    const wchar_t* next = answer + first.size() + 1;
    if (!*next) return {Utf8(first)};  // one file: its whole path
    std::wstring folder = first;
    // A drive's root already ends in a backslash; another folder needs one before the name.
    if (folder.back() != L'\\' && folder.back() != L'/') folder.push_back(L'\\');
    for (; *next; next += wcslen(next) + 1) {
        const std::wstring name = next;
        // A name the dialog gives whole (another drive's, say) stands as it is.
        const bool whole = name.size() > 1 && (name[1] == L':' || (name[0] == L'\\' && name[1] == L'\\'));
        out.push_back(Utf8(whole ? name : folder + name));
    }
    return out;
}

FileWatch::Stamp FileWatch::Read(const std::string& path) {
    Stamp s{path};
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data)) {
        s.present = true;
        // The time comes in two 32-bit halves: high 1 and low 5 give 4294967301.
        s.time = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                 data.ftLastWriteTime.dwLowDateTime;
        s.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    }
    return s;
}

FileWatch::~FileWatch() {
    for (const Stamp& s : files_)
        if (s.notification != INVALID_HANDLE_VALUE) FindCloseChangeNotification(s.notification);
}

void FileWatch::Watch(const std::string& path) {
    // Watching a path again replaces its stamp and closes the earlier notification.
    Forget(path);
    Stamp s = Read(path);
    const std::wstring wide = Wide(path);
    // The slash is kept so that a root stays a root. A path without one gets no notification and
    // is seen by Changed alone.
    if (const std::size_t slash = wide.find_last_of(L"\\/"); slash != std::wstring::npos)
        s.notification = FindFirstChangeNotificationW(
            wide.substr(0, slash + 1).c_str(), FALSE,
            FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_FILE_NAME);
    files_.push_back(s);
}

void FileWatch::Forget(const std::string& path) {
    std::erase_if(files_, [&](const Stamp& s) {
        if (s.path != path) return false;
        if (s.notification != INVALID_HANDLE_VALUE) FindCloseChangeNotification(s.notification);
        return true;
    });
}

// MsgWaitForMultipleObjectsEx takes one handle fewer than MAXIMUM_WAIT_OBJECTS; files beyond that
// are still compared in Changed.
std::vector<HANDLE> FileWatch::Notifications() const {
    std::vector<HANDLE> out;
    for (const Stamp& s : files_)
        if (s.notification != INVALID_HANDLE_VALUE && out.size() < MAXIMUM_WAIT_OBJECTS - 1)
            out.push_back(s.notification);
    return out;
}

void FileWatch::Rearm(HANDLE notification) {
    if (FindNextChangeNotification(notification)) return;
    for (Stamp& s : files_)
        if (s.notification == notification) {
            FindCloseChangeNotification(notification);
            s.notification = INVALID_HANDLE_VALUE;
        }
}

std::vector<std::string> FileWatch::Changed() {
    std::vector<std::string> out;
    for (Stamp& s : files_) {
        const Stamp now = Read(s.path);
        // The old stamp stays while the file is gone, so a replacement with another time or size
        // is reported once it is there.
        if (!now.present) continue;
        if (!s.present || now.time != s.time || now.size != s.size) out.push_back(s.path);
        s.present = true;
        s.time = now.time;
        s.size = now.size;
    }
    return out;
}

}  // namespace qm::win32
