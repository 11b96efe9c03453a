// One RAII file handle: open for reading or for reading and writing with full sharing, positioned
// reads and writes, size, flush to stable storage. Every failure is a false result or a short count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace qm {

class File {
public:
    enum class Mode { Read, ReadWrite };

    File() = default;
    ~File() { Close(); }
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    /// Opens an existing file; never creates one.
    [[nodiscard]] bool Open(const std::filesystem::path& path, Mode mode);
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
    /// Writes all bytes at `offset`; false when not all were written.
    [[nodiscard]] bool WriteAt(std::int64_t offset, std::span<const std::uint8_t> data);
    /// Current size, or -1 on error.
    std::int64_t Size() const;
    /// Flushes written data to stable storage.
    [[nodiscard]] bool Flush();
    /// Truncates the file to `size` bytes.
    [[nodiscard]] bool Truncate(std::int64_t size);

    /// Test hook: called before every write and flush with the operation's name ("write" or "flush");
    /// returning false makes that operation fail. Empty in production.
    using FaultHook = std::function<bool(const char* op)>;
    static void SetFaultHook(FaultHook hook);

private:
    int fd_ = -1;
};

/// Reads a whole file. Returns false when the file cannot be opened or read (an empty file is true).
[[nodiscard]] bool ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& out);

/// The system's description of the last error (errno), for detail lines.
std::string LastErrorText();

}  // namespace qm
