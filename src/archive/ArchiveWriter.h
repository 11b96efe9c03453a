// Writing new archives: the directory laid out as blocks side by side after the header, each field
// encoded through the record transform at its own offset, trailers as zero bytes; and the set of new
// files (the main file and its volumes) made under temporary names and put in place together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/File.h"
#include "archive/Records.h"
#include "archive/Transform.h"

namespace qm {

/// One item of a directory to write, given in table order (depth first, each directory's children in
/// order, a directory's own items right behind it).
struct WriterItem {
    std::int32_t parent = 0;  // 0: the root; else the 1-based index of an earlier directory
    ItemKind kind = ItemKind::File;
    std::string name;  // the 8-bit bytes as stored; nameLength is its size
    FileRecord file;   // files: every field but nameLength
    std::int32_t aux3 = 0;  // directories
};

/// Where the blocks and entries of a directory go: the root's block right after the header, then the
/// block of every other directory in table order. Sizes and offsets are final; data positions are not.
struct DirectoryLayout {
    std::vector<std::int64_t> entryOffset;  // per item (index - 1): offset of its kind word
    std::vector<std::int64_t> blockPos;     // per item; directories only
    std::vector<std::int64_t> blockSize;
    std::int64_t rootPos = 0;
    std::int64_t rootSize = 0;
    std::int64_t end = 0;  // first byte after the last block
};

/// Bytes of an entry: 66 + name for a file, 21 + name for a directory.
std::int64_t EntrySize(ItemKind kind, std::size_t nameLength);

/// Lays out `items`. nullopt, with the reason in `error`, when an item's parent is not an earlier
/// directory or the directory would reach past the largest offset a record can hold.
std::optional<DirectoryLayout> LayOutDirectory(std::span<const WriterItem> items, std::string* error = nullptr);

/// Encodes one entry at offset `p` into `out` (which starts at offset `base` of the main file): the kind
/// word with key p, the record with key p + 4, the name with the key of its first byte; the trailer is
/// left as `out` holds it.
void EncodeEntry(std::span<std::uint8_t> out, std::int64_t base, std::int64_t p, std::int32_t kindWord,
                 std::span<const std::uint8_t> record, std::span<const std::uint8_t> name,
                 const RecordTransform& transform);

/// The main file's first `layout.end` bytes: `header` with the root's position and size set, then the
/// blocks. Files carry their records as given (data positions included).
std::vector<std::uint8_t> EncodeDirectory(std::span<const WriterItem> items, const DirectoryLayout& layout,
                                          ArchiveHeader header, const RecordTransform& transform);

/// The largest offset or size that a record can hold.
inline constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;

/// A new archive being written as OUT and its volumes OUT_n, all in OUT's folder under temporary names.
/// Commit() puts the volumes in place and then the main file, so an interrupted run leaves no OUT (an
/// existing OUT is removed first); destruction without a commit removes every temporary file.
class ArchiveOutput {
public:
    /// Checks the names and starts a temporary file for the main file and each of `volumes`. Refused, with
    /// the reason in Error(), when a name is not a ".rez" file name, something stands at one of the names
    /// and `force` is false, a folder stands there, or one of them is (or links to) a file in `protect`.
    [[nodiscard]] bool Begin(const std::filesystem::path& out, const std::vector<std::int32_t>& volumes, bool force,
                             std::vector<FileId> protect);
    /// The file of volume n (0: the main file); null when Begin did not start it.
    File* Volume(std::int32_t n);
    /// Flushes every file and renames it into place. False, with the reason in Error(), when a flush or
    /// a rename fails; what was not yet in place is removed.
    [[nodiscard]] bool Commit();
    void Abandon();
    const std::string& Error() const { return error_; }
    /// The final path of volume n.
    std::filesystem::path PathOf(std::int32_t n) const;

private:
    bool Fail(std::string why);
    bool Protected(const std::string& name) const;

    Directory folder_;
    std::filesystem::path folderPath_;
    std::string mainName_;
    std::map<std::int32_t, Directory::NewFile> files_;
    std::vector<FileId> protect_;
    std::string error_;
};

/// True when the path's last four characters are ".rez" in any letter case.
bool HasArchiveExtension(std::string_view path);

}  // namespace qm
