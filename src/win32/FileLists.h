// Lists of files the system hands over: the clipboard's (CF_HDROP, as the file manager copies them), the
// open dialog's multiple choice, and the files opened for editing, watched for a save.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Win32.h"

namespace qm::win32 {

/// The paths of a drop's list (DROPFILES), in its order; none for an empty or unreadable one.
std::vector<std::string> FilesOfDrop(HDROP drop);
/// The files and folders on the clipboard as the file manager copied them; none when it holds no file
/// list or cannot be opened.
std::vector<std::string> ClipboardFiles(HWND owner);
/// A file list for the clipboard or a drop, as the file manager makes it; the caller owns the memory.
HGLOBAL MakeDropList(const std::vector<std::string>& paths);

/// The open dialog's answer with OFN_ALLOWMULTISELECT | OFN_EXPLORER: a folder and its chosen names,
/// each ended by a zero, or one whole path; the chosen files' whole paths.
std::vector<std::string> SplitMultiSelect(const wchar_t* answer);

/// Files watched for a save: each one's last write time and size as last seen. A check tells which
/// changed since (each once per change). Each file's folder has a change notification that a message loop
/// can wait on, to know when to check.
class FileWatch final {
public:
    FileWatch() = default;
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;
    ~FileWatch();
    /// Starts watching `path` as it is now.
    void Watch(const std::string& path);
    void Forget(const std::string& path);
    /// The watched files whose time or size differs from what was seen, taken as seen now. A file that is
    /// gone is not reported (it may be in the middle of a save that replaces it).
    std::vector<std::string> Changed();
    bool Empty() const { return files_.empty(); }
    /// The folders' change notifications (at most MAXIMUM_WAIT_OBJECTS - 1), to wait on with the messages.
    std::vector<HANDLE> Notifications() const;
    /// After `notification` was signalled: waits for the next change. One that cannot (its folder went)
    /// is closed and no longer waited on; the file is still checked when asked.
    void Rearm(HANDLE notification);

private:
    struct Stamp {
        std::string path;
        std::uint64_t time = 0;
        std::uint64_t size = 0;
        bool present = false;
        HANDLE notification = INVALID_HANDLE_VALUE;
    };
    static Stamp Read(const std::string& path);
    std::vector<Stamp> files_;
};

}  // namespace qm::win32
