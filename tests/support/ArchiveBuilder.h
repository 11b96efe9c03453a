// Test-only archive builder over the core's entry encoder: main files and volumes with any transform, well-formed or
// broken on purpose (bad kind words, cycles, odd names and lengths, short blocks, truncated files).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/Records.h"
#include "archive/Transform.h"

namespace qm::testing {

/// The typeCode whose type text is `type` (at most 4 characters, most significant first).
std::int32_t TypeCodeOf(std::string_view type);

class ArchiveBuilder {
public:
    using DirId = int;  // 0 is the root
    using EntryId = int;
    static constexpr DirId kRoot = 0;

    struct Entry {
        std::int32_t kindWord = 0;               // 0 file, 1 directory, anything else is a bad entry
        std::string name;                        // raw name bytes as stored (may hold zero bytes)
        std::optional<std::int32_t> nameLength;  // record's nameLength when it differs from name.size()
        std::vector<std::uint8_t> trailer;       // raw bytes after the name (at most the trailer's size; the rest zero)
        // Files.
        std::int32_t typeCode = 0;
        std::int32_t volume = 0;
        std::int32_t aux4 = 0;
        std::int32_t aux6 = 0;
        std::vector<std::uint8_t> data;
        std::optional<std::int32_t> dataPos;   // overrides the laid-out position
        std::optional<std::int32_t> dataSize;  // overrides data.size()
        // Directories.
        DirId dir = -1;
        std::int32_t aux3 = 0;
    };

    explicit ArchiveBuilder(std::shared_ptr<const RecordTransform> transform = nullptr);

    DirId AddDir(DirId parent, std::string name);
    EntryId AddFile(DirId parent, std::string name, std::string_view type, std::vector<std::uint8_t> data,
                    std::int32_t volume = 0);
    EntryId AddFile(DirId parent, std::string name, std::string_view type, std::string_view data,
                    std::int32_t volume = 0);
    /// An entry whose kind word is neither 0 nor 1 (laid out with a file record).
    EntryId AddBadKind(DirId parent, std::int32_t kindWord);
    Entry& At(EntryId e) { return entries_[static_cast<std::size_t>(e)]; }
    /// The entry of directory d inside its parent's block.
    EntryId EntryOfDir(DirId d) const { return dirs_[static_cast<std::size_t>(d)].entry; }

    /// Directory d's record names the block of `target` instead of its own (cycles, shared blocks).
    void PointDirAt(DirId d, DirId target);
    /// Directory d's record (or the header, for the root) carries this position and size.
    void SetDirBlock(DirId d, std::int32_t pos, std::int32_t size);
    /// Directory d's stated size is its real size plus delta (negative: its last entry runs past it).
    void SetDirSizeDelta(DirId d, std::int32_t delta);
    /// The main file is cut to this many bytes when written.
    void TruncateMainTo(std::int64_t size) { truncateTo_ = size; }
    /// Header bytes to overwrite after the header is laid out (offset, value).
    void PatchHeaderByte(std::size_t offset, std::uint8_t value) { headerPatches_.push_back({offset, value}); }
    void SetVersion(std::int32_t v) { version_ = v; }

    /// The main file's bytes (volume 0 data included, truncation applied).
    std::vector<std::uint8_t> BuildMain();
    /// The bytes of volume n (n != 0).
    std::vector<std::uint8_t> BuildVolume(std::int32_t volume);
    /// Writes the main file and every volume that an entry refers to (named as the reader names them).
    bool Write(const std::filesystem::path& mainPath);

    /// After a build: where an entry begins, its record position, and a directory's block.
    std::int64_t EntryOffset(EntryId e) const { return layout_[static_cast<std::size_t>(e)].offset; }
    std::int64_t RecordPos(EntryId e) const { return EntryOffset(e) + 4; }
    std::int64_t DataPos(EntryId e) const { return layout_[static_cast<std::size_t>(e)].dataPos; }
    std::int64_t BlockPos(DirId d) const { return dirs_[static_cast<std::size_t>(d)].pos; }
    std::int64_t BlockSize(DirId d) const { return dirs_[static_cast<std::size_t>(d)].size; }

private:
    struct Dir {
        std::vector<EntryId> entries;
        EntryId entry = -1;
        std::optional<DirId> pointAt;
        std::optional<std::pair<std::int32_t, std::int32_t>> block;
        std::int32_t sizeDelta = 0;
        std::int64_t pos = 0;
        std::int64_t size = 0;
    };
    struct Placed {
        std::int64_t offset = 0;
        std::int64_t dataPos = 0;
    };
    void Layout();
    std::pair<std::int32_t, std::int32_t> StatedBlock(DirId d) const;

    std::shared_ptr<const RecordTransform> transform_;
    std::vector<Entry> entries_;
    std::vector<Dir> dirs_;
    std::vector<Placed> layout_;
    std::optional<std::int64_t> truncateTo_;
    std::vector<std::pair<std::size_t, std::uint8_t>> headerPatches_;
    std::int32_t version_ = 1;
    std::vector<std::uint8_t> main_;
};

}  // namespace qm::testing
