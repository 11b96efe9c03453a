// The one handle on an archive's main file: header check, transformed field reads and writes at a
// shared current position, and volume paths.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/Records.h"
#include "archive/Transform.h"
#include "base/File.h"
#include "platform/Platform.h"

namespace qm {

enum class SeekOrigin { Begin, Current };

/// The path as the reader stores it: with separator '\\' every "/" becomes "\"; otherwise unchanged.
std::string StoredArchivePath(std::string_view given, char separator);

/// Volume n of a stored main path: 0 is the path itself; otherwise its last "." becomes "_" + n + ".".
/// "D:\\Games\\Pack.rez", 2 gives "D:\\Games\\Pack_2.rez".
std::string VolumePathOf(std::string_view mainPath, std::int32_t volume);

class ArchiveReader {
public:
    /// `transform` serves every field; null means the built-in transform.
    explicit ArchiveReader(std::shared_ptr<const RecordTransform> transform = nullptr,
                           char separator = kPlatformSeparator);
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    /// Opens an existing ".rez" file (any letter case) for reading and writing, or for reading only when
    /// writing is refused, and checks its header. False when already open, the extension is wrong, the
    /// file cannot be opened, or the header is bad; OpenError() then says which.
    [[nodiscard]] bool Open(std::string_view path);
    void Close();
    bool IsOpen() const { return file_.IsOpen(); }
    /// Why the last Open failed.
    const std::string& OpenError() const { return openError_; }
    /// The system's error code (errno) when the last Open failed to open the file; 0 when it opened but
    /// is no archive, or the name does not end in .rez.
    int OpenErrorCode() const { return openErrorCode_; }
    /// The main file was opened for writing too.
    bool Writable() const { return file_.Writable(); }
    /// Takes the writer's lock on the main file (see File::LockExclusive); Unlock() lets go.
    [[nodiscard]] bool LockForWriting(int waitMs) { return file_.LockExclusive(waitMs); }
    void Unlock() { file_.Unlock(); }
    /// The main file's handle, to compare files with it.
    const File& MainFile() const { return file_; }
    /// The cause of the last failed write or flush of the main file.
    const std::string& LastError() const { return file_.LastError(); }

    void GetRootDir(DirRecord& d) const;
    /// The root fields held from the header, after a writer put new ones in the file.
    void SetRootDir(std::int32_t pos, std::int32_t size) {
        header_.rootDirPos = pos;
        header_.rootDirSize = size;
    }
    std::int32_t ReadItemType();
    /// An entry's kind word and, when it names a file or a directory, the record behind it: as
    /// ReadItemType, then ReadFileRecord or ReadDirRecord. LastReadShort() tells of both reads.
    std::int32_t ReadEntryHead(FileRecord& file, DirRecord& dir);
    void ReadFileRecord(FileRecord& r);
    /// Writes at the current position; false when the write failed.
    bool WriteFileRecord(const FileRecord& r);
    void ReadDirRecord(DirRecord& r);
    bool WriteDirRecord(const DirRecord& r);
    /// Reads `length` name bytes (never more than the file holds; nothing for length <= 0) and returns
    /// them up to the first zero byte.
    std::string ReadName(std::int32_t length);
    /// The same into `name`, whose room is reused from one name to the next.
    void ReadName(std::int32_t length, std::string& name);
    void Seek(SeekOrigin origin, std::int64_t offset);
    std::int64_t Tell() const { return pos_; }
    std::string VolumePath(std::int32_t volume) const { return VolumePathOf(path_, volume); }

    /// Forgets the buffered bytes, so that the next read sees what other handles wrote meanwhile.
    void DiscardBuffer();
    /// The end of the directory block being walked (0: none). A window filled after a jump, not where
    /// the last fill ended, stops there (never short of the bytes asked for) instead of taking a whole
    /// window of bytes behind the block that belong to other blocks or to data. A fill that follows the
    /// last one stays whole: blocks laid out in walk order are read in large windows.
    void SetBlockEnd(std::int64_t end) { blockEnd_ = end; }
    /// The reads of the main file that fields and names took (the header's aside), and the bytes they
    /// obtained.
    struct ReadCounts {
        std::uint64_t reads = 0;
        std::uint64_t bytes = 0;
    };
    const ReadCounts& Counts() const { return counts_; }
    /// Flushes the main file to stable storage.
    [[nodiscard]] bool Flush() { return file_.Flush(); }
    /// Bytes the last read obtained fell short of what it asked for.
    bool LastReadShort() const { return lastReadShort_; }
    /// Current size of the main file (-1 when closed).
    std::int64_t FileSize() const { return file_.Size(); }

    const std::string& Path() const { return path_; }
    const ArchiveHeader& Header() const { return header_; }
    const RecordTransform& Transform() const { return *transform_; }
    std::shared_ptr<const RecordTransform> TransformPtr() const { return transform_; }
    void SetTransform(std::shared_ptr<const RecordTransform> transform);

private:
    /// Reads up to out.size() bytes at pos_ through the buffer; advances pos_; returns the count.
    std::size_t ReadRaw(std::span<std::uint8_t> out);
    /// The n bytes at the position when the window of the read before holds them all, else null.
    const std::uint8_t* HeldAtPosition(std::size_t n) const;
    std::size_t ReadField(std::span<std::uint8_t> out);
    bool WriteField(std::span<std::uint8_t> bytes);

    std::shared_ptr<const RecordTransform> transform_;
    char separator_;
    std::string path_;
    std::string openError_;
    int openErrorCode_ = 0;
    File file_;
    ArchiveHeader header_;
    std::int64_t pos_ = 0;
    bool lastReadShort_ = false;

    // Read windows over the main file: a walk that returns from a subdirectory's block to its parent's
    // finds the parent's bytes still held instead of reading them again.
    struct Window {
        std::vector<std::uint8_t> bytes;
        std::int64_t start = 0;
        std::size_t length = 0;
        std::uint64_t lastUse = 0;
    };
    /// The window holding `at`, or null.
    const Window* WindowAt(std::int64_t at) const;
    std::vector<Window> windows_;
    std::uint64_t uses_ = 0;
    std::int64_t blockEnd_ = 0;
    std::int64_t lastFillEnd_ = -1;  // where the last window filled ends
    ReadCounts counts_;
    mutable std::size_t last_ = 0;  // the window that served the last read
};

}  // namespace qm
