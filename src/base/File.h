// One RAII file handle: open for reading or for reading and writing with full sharing, positioned
// reads and writes, size, flush to stable storage, an advisory writer's lock. Every failure is a false
// result or a short count, and leaves its cause in LastError().
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

/// Identity of a file on its device, to tell whether two names or handles are the same file.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

class File {
public:
    enum class Mode { Read, ReadWrite };

    File() = default;
    ~File() { Close(); }
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    /// Opens an existing regular file; never creates one. Anything else (a FIFO, a device, a folder) is
    /// refused without blocking.
    [[nodiscard]] bool Open(const std::filesystem::path& path, Mode mode);
    /// Opens for reading and writing, or for reading only when writing is refused (a read-only medium,
    /// another owner). Writable() tells which.
    [[nodiscard]] bool OpenWritableOrReadOnly(const std::filesystem::path& path);
    bool Writable() const { return writable_; }
    /// Creates a new file, failing when anything (a file or a link) already stands at the path.
    [[nodiscard]] bool CreateExclusive(const std::filesystem::path& path);
    /// Creates or truncates a file for writing.
    [[nodiscard]] bool CreateOrTruncate(const std::filesystem::path& path);
    /// Creates or truncates a regular file for writing without following a link at the path: a link
    /// standing there is removed and a new file made in its place.
    [[nodiscard]] bool CreateReplacing(const std::filesystem::path& path);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    /// The descriptor, for kernel-side copies; -1 when closed.
    int NativeHandle() const { return fd_; }

    /// Reads up to out.size() bytes at `offset`; returns the count obtained (0 at or past the end, -1 on error).
    std::int64_t ReadAt(std::int64_t offset, std::span<std::uint8_t> out) const;
    /// The same with one call of the system: fewer bytes also where the system gives fewer at once.
    std::int64_t ReadOnceAt(std::int64_t offset, std::span<std::uint8_t> out) const;
    /// Writes all bytes at `offset`; false when not all were written.
    [[nodiscard]] bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data);
    /// Current size, or -1 on error.
    std::int64_t Size() const;
    /// Flushes written data to stable storage.
    [[nodiscard]] bool Flush();
    /// Truncates the file to `size` bytes.
    [[nodiscard]] bool Truncate(std::int64_t size);
    /// Takes the exclusive advisory writer's lock, waiting at most `waitMs` for another holder to let go.
    /// Held until Unlock() or Close(). Readers never take it.
    [[nodiscard]] bool LockExclusive(int waitMs);
    void Unlock();
    /// The same file (device and inode) as `other`, which may have been opened under another name.
    bool SameFileAs(const File& other) const;
    /// The open file's identity; nullopt when closed.
    std::optional<FileId> Identity() const;
    /// The cause of the last failure, in words ("No space left on device").
    const std::string& LastError() const { return error_; }

    /// Test hook: called before every write and flush with the operation's name ("write" or "flush");
    /// returning false makes that operation fail. Empty in production.
    using FaultHook = std::function<bool(const char* op)>;
    static void SetFaultHook(FaultHook hook);

private:
    friend class Directory;
    bool Fail(int code);
    bool Fail(std::string cause);
    /// The fault hook's answer for a write or flush about to happen; false sets errno to EIO.
    static bool FaultAllowed(const char* op);
    enum class LockAttempt { Taken, Held, Failed };
    /// One try at the writer's lock, without waiting: Held when another holder has it; Failed (with the
    /// cause) when the system refuses it. The platform's own.
    LockAttempt TryLockExclusive();

    int fd_ = -1;
    bool writable_ = false;
    bool locked_ = false;
    std::string error_;
};

/// The identity of the file at `path` (links followed); nullopt when there is none.
std::optional<FileId> IdentityOf(const std::filesystem::path& path);

/// A folder held open, in which entries are made by name relative to it: nothing below a chosen folder
/// is ever reached through a link. A new file is written under a temporary name and renamed to its name
/// when complete, so a file under its name is always whole, and an existing entry (a hard link, a link,
/// a FIFO) is replaced, never written through.
class Directory {
public:
    Directory() = default;
    ~Directory() { Close(); }
    Directory(Directory&& other) noexcept;
    Directory& operator=(Directory&& other) noexcept;
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;

    /// Opens the folder the user chose, links in its own path followed; `create` makes it and its
    /// missing parents first.
    [[nodiscard]] bool OpenChosen(const std::filesystem::path& path, bool create);
    /// Opens the subfolder `name` of `parent`, making it when missing. A link, a file or anything else
    /// standing at the name is a failure.
    [[nodiscard]] bool OpenChild(const Directory& parent, std::string_view name);
    /// Opens the existing subfolder `name` of `parent` for reading; never makes one. A link or anything
    /// but a folder at the name is a failure.
    [[nodiscard]] bool OpenExistingChild(const Directory& parent, std::string_view name);
    /// A second handle on the folder `other` holds open, for another thread to make entries in.
    [[nodiscard]] bool OpenSame(const Directory& other);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& LastError() const { return error_; }

    /// An entry of the folder as it stands, links not followed.
    struct Listed {
        enum class Kind { File, Folder, Link, Other };
        std::string name;
        Kind kind = Kind::Other;
        bool described = true;  // false: kind, size and identity wait for Describe()
        std::int64_t size = 0;  // files only
        FileId id;              // files only
    };
    /// Every entry but "." and "..", in the order the system gives them. With `later`, what takes a call
    /// per entry (a file's size and identity, a kind the listing does not give) is left to Describe().
    [[nodiscard]] bool List(std::vector<Listed>& out, bool later = false);
    /// Fills in what List() left out of `entry`: the error's text, empty when it succeeded. Several
    /// threads may describe entries of one folder at once.
    std::string Describe(Listed& entry) const;
    /// Opens the regular file `name` for reading, never through a link; anything else is refused.
    /// `size` (when given) gets its size.
    [[nodiscard]] bool OpenFile(std::string_view name, File& out, std::int64_t* size = nullptr);
    /// Opens `name`, a file a listing has just described, for reading, never through a link, and where the
    /// system allows without asking again what it is: its reads then tell a change (anything but a regular
    /// file fails to read or reads on past the size listed).
    [[nodiscard]] bool OpenListedFile(std::string_view name, File& out);

    /// A file being written as entry `name` of a folder: Commit() puts it in place, destruction without
    /// a commit removes what was written.
    class NewFile {
    public:
        NewFile() = default;
        ~NewFile() { Abandon(); }
        NewFile(NewFile&& other) noexcept;
        NewFile& operator=(NewFile&& other) noexcept;
        NewFile(const NewFile&) = delete;
        NewFile& operator=(const NewFile&) = delete;

        File& Data() { return file_; }
        [[nodiscard]] bool Commit();
        void Abandon();
        const std::string& LastError() const { return error_; }

    private:
        friend class Directory;
        File file_;
        int dirFd_ = -1;
        std::string name_;
        std::string temp_;  // empty when the file was made under its own name
        std::string error_;
        bool noReplace_ = false;  // what stands at the name is judged at Commit() (POSIX)
        bool unnamed_ = false;    // made without a name, linked in at Commit() (Linux)
        std::function<bool(const FileId&)> isProtected_;
    };

    /// Starts entry `name` under a temporary name. Refused (here or at Commit()) when a folder stands at
    /// the name, or a file that `isProtected` names (the archive being read).
    [[nodiscard]] bool CreateFile(std::string_view name, NewFile& out,
                                  const std::function<bool(const FileId&)>& isProtected = {});
    /// Starts entry `name` always under a temporary name, whatever stands at the name: nothing appears
    /// under `name` before Commit(). Refused when a folder stands at the name.
    [[nodiscard]] bool CreateTemporary(std::string_view name, NewFile& out);
    /// What stands at `name`, links not followed (nullopt: nothing); `followed` gets the identity of what
    /// a link there points to (nullopt when nothing, or not a link).
    std::optional<FileId> EntryIdentity(std::string_view name, std::optional<FileId>* followed = nullptr) const;
    /// Removes entry `name` (not a folder); true when it is gone, also when there was none.
    [[nodiscard]] bool RemoveEntry(std::string_view name);
    /// Flushes the folder's entries (renames, removals) to stable storage.
    [[nodiscard]] bool Sync();

private:
    bool Fail(int code);
    bool Fail(std::string cause);

    int fd_ = -1;
    std::string error_;
};

/// Reads a regular file to its end, whatever size it reports (files of /proc and FUSE say 0), at most
/// `maxBytes`. False, with the cause in `error`, when it cannot be opened or read, is not a regular file,
/// or holds more than `maxBytes`; an empty file is true.
[[nodiscard]] bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out,
                                 std::string* error = nullptr,
                                 std::int64_t maxBytes = std::numeric_limits<std::int32_t>::max());

/// The system's description of an error code.
std::string ErrorText(int code);

/// Why a file is refused: "Not a regular file".
inline constexpr const char* kNotRegularFile = "Not a regular file";

}  // namespace qm
