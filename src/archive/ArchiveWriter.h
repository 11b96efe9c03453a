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

#include "archive/Records.h"
#include "archive/Transform.h"
#include "base/File.h"

namespace qm {

/// The items of a directory to write, addressed by index from 1, with each directory's children (0: the
/// root's) in order. Files give every record field but nameLength, which is the name's size.
class WriterSource {
public:
    virtual ~WriterSource() = default;
    virtual std::int32_t Count() const = 0;
    virtual ItemKind Kind(std::int32_t i) const = 0;
    virtual std::string_view Name(std::int32_t i) const = 0;
    virtual FileRecord FileFields(std::int32_t i) const = 0;
    virtual std::int32_t Aux3(std::int32_t i) const = 0;
    /// 0 when the directory has no children.
    virtual std::int32_t FirstChild(std::int32_t d) const = 0;
    /// 0 after the last child.
    virtual std::int32_t NextSibling(std::int32_t i) const = 0;
    /// Where item i already lies encoded in the file given to EmitDirectory as `stored`: the offset of its
    /// kind word (-1: nowhere), and the record stored there (a directory's in the first four fields). Its
    /// kind word, record and name decode, with the transform given, to Kind(i), that record and Name(i)
    /// (followed by nothing, or by a zero byte and anything).
    struct Stored {
        std::int64_t at = -1;
        FileRecord record;
    };
    virtual Stored StoredEntry(std::int32_t) const { return {}; }
};

/// One item given as a value, for WriterList.
struct WriterItem {
    std::int32_t parent = 0;  // 0: the root; else the index of an earlier directory
    ItemKind kind = ItemKind::File;
    std::string name;  // the 8-bit bytes as stored
    FileRecord file;
    std::int32_t aux3 = 0;
};

/// A source over a list of items in table order; each parent must be 0 or an earlier directory
/// (Valid() tells).
class WriterList final : public WriterSource {
public:
    explicit WriterList(std::vector<WriterItem> items);
    bool Valid() const { return valid_; }
    std::int32_t Count() const override { return static_cast<std::int32_t>(items_.size()); }
    ItemKind Kind(std::int32_t i) const override { return At(i).kind; }
    std::string_view Name(std::int32_t i) const override { return At(i).name; }
    FileRecord FileFields(std::int32_t i) const override { return At(i).file; }
    std::int32_t Aux3(std::int32_t i) const override { return At(i).aux3; }
    std::int32_t FirstChild(std::int32_t d) const override { return first_[static_cast<std::size_t>(d)]; }
    std::int32_t NextSibling(std::int32_t i) const override { return next_[static_cast<std::size_t>(i)]; }

private:
    const WriterItem& At(std::int32_t i) const { return items_[static_cast<std::size_t>(i - 1)]; }
    std::vector<WriterItem> items_;
    std::vector<std::int32_t> first_;  // by directory index, 0 the root
    std::vector<std::int32_t> next_;
    bool valid_ = true;
};

/// Where the blocks go: the root's block right after the header, then the block of every other directory
/// in index order, side by side.
/// A value for each directory, looked up by item index: a million files cost no room here.
class DirectoryValues {
public:
    /// Directories are added in ascending index order.
    void Add(std::int32_t item, std::int32_t value) {
        items_.push_back(item);
        values_.push_back(value);
    }
    /// The value of directory `item`; 0 for an item that is no directory.
    std::int32_t operator[](std::size_t item) const;
    /// The directories, ascending, and their values in the same order.
    const std::vector<std::int32_t>& Items() const { return items_; }
    const std::vector<std::int32_t>& Values() const { return values_; }

private:
    std::vector<std::int32_t> items_;
    std::vector<std::int32_t> values_;
};

struct DirectoryLayout {
    DirectoryValues blockPos;  // by item index; directories only
    DirectoryValues blockSize;
    std::int64_t rootPos = 0;
    std::int64_t rootSize = 0;
    std::int64_t end = 0;  // first byte after the last block
};

/// Bytes of an entry: 66 + name for a file, 21 + name for a directory.
std::int64_t EntrySize(ItemKind kind, std::size_t nameLength);

/// Lays out the source's directory. nullopt, with the reason in `error`, when the children lists do not
/// hold every item exactly once or the directory would reach past the largest offset a record can hold.
std::optional<DirectoryLayout> LayOutDirectory(const WriterSource& source, std::string* error = nullptr);

/// Encodes one entry at offset `p` into `out` (which starts at offset `base` of the main file): the kind
/// word with key p, the record with key p + 4, the name with the key of its first byte; the trailer is
/// left as `out` holds it.
void EncodeEntry(std::span<std::uint8_t> out, std::int64_t base, std::int64_t p, std::int32_t kindWord,
                 std::span<const std::uint8_t> record, std::span<const std::uint8_t> name,
                 const RecordTransform& transform);

/// The main file's first `layout.end` bytes, in order and in pieces of bounded size, to `sink(offset,
/// bytes)`: `header` with the root's position and size set, then the blocks, trailers zero. Stops with
/// false when the sink does. With `stored`, an entry that goes where its StoredEntry lies, with the same
/// record, is read from there instead of encoded again: the transform's fields depend only on their
/// bytes, length and key, and a library's Encode undoes its Decode as the built-in transform does.
bool EmitDirectory(const WriterSource& source, const DirectoryLayout& layout, ArchiveHeader header,
                   const RecordTransform& transform,
                   const std::function<bool(std::int64_t, std::span<const std::uint8_t>)>& sink,
                   const File* stored = nullptr);
/// The stretch of the same bytes that holds the blocks of directories `first` <= d < `end` (d = 0: the
/// header and the root's block), at the same offsets; `first` is 0 or a directory. Stretches that meet
/// make up the whole, and may be emitted on threads of their own when the transform allows it.
bool EmitDirectoryBlocks(const WriterSource& source, const DirectoryLayout& layout, ArchiveHeader header,
                         const RecordTransform& transform,
                         const std::function<bool(std::int64_t, std::span<const std::uint8_t>)>& sink,
                         const File* stored, std::int32_t first, std::int32_t end);
/// The same bytes in memory.
std::vector<std::uint8_t> EncodeDirectory(const WriterSource& source, const DirectoryLayout& layout,
                                          ArchiveHeader header, const RecordTransform& transform);

/// The largest offset or size that a record can hold.
inline constexpr std::int64_t kMaxOffset = 0x7FFFFFFF;

/// A new archive being written as OUT and its volumes OUT_n, all in OUT's folder under temporary names.
/// Commit() puts the volumes in place and then the main file, whose arrival commits the set, so an
/// interrupted run leaves no OUT (an existing OUT is removed first, and with it the old volumes the new set
/// does not replace); destruction without a commit removes every temporary file. Volumes standing without
/// their main file (a run killed between its renames) are removed by Begin.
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
    // Removes the volumes of OUT standing in the folder but for those `keep` names; false after Fail.
    bool RemoveVolumesBut(const std::map<std::int32_t, Directory::NewFile>& keep);

    Directory folder_;
    std::filesystem::path folderPath_;
    std::string mainName_;
    std::map<std::int32_t, Directory::NewFile> files_;
    std::vector<FileId> protect_;
    std::string error_;
};

/// Removes every volume of `out` (OUT_n, any n but 0, in OUT's folder) when `out` itself does not exist:
/// what a run stopped between its volumes' renames and its main file's left, which no archive refers to.
/// A volume that is (or links to) a file in `protect` is left alone. False, with the reason in `error`,
/// when one could not be removed.
[[nodiscard]] bool RemoveLoneVolumes(const std::filesystem::path& out, const std::vector<FileId>& protect,
                                     std::string& error);

/// True when the path's last four characters are ".rez" in any letter case.
bool HasArchiveExtension(std::string_view path);

}  // namespace qm
