// The on-disk records of a .rez archive and the helpers that read and write them.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace qm {

enum class ItemKind : std::int32_t { File = 0, Directory = 1 };

inline constexpr std::size_t kHeaderSize = 168;
inline constexpr std::size_t kKindWordSize = 4;
inline constexpr std::size_t kFileRecordSize = 28;
inline constexpr std::size_t kDirRecordSize = 16;
inline constexpr std::size_t kFileTrailerSize = 34;
inline constexpr std::size_t kDirTrailerSize = 1;
/// The smallest entry: a directory entry with an empty name (kind word + record + trailer).
inline constexpr std::size_t kMinEntrySize = kKindWordSize + kDirRecordSize + kDirTrailerSize;
/// The longest name a walk reads. A name is transformed as one field, so it is read whole: a longer
/// nameLength is damage, decided from the record before any of the name is read or room made for it.
inline constexpr std::int32_t kMaxNameLength = 65536;

struct ArchiveHeader {
    std::uint8_t byte0 = 0;
    std::uint8_t byte1 = 0;
    std::array<std::uint8_t, 60> bytes2{};
    std::uint8_t byte62 = 0;
    std::uint8_t byte63 = 0;
    std::array<std::uint8_t, 60> bytes64{};
    std::uint8_t byte124 = 0;
    std::uint8_t byte125 = 0;
    std::uint8_t byte126 = 0;
    std::int32_t version = 0;
    std::int32_t rootDirPos = 0;
    std::int32_t rootDirSize = 0;
    std::int32_t rootDirAux = 0;
    std::int32_t aux143 = 0;
    std::int32_t aux147 = 0;
    std::int32_t aux151 = 0;
    std::int32_t aux155 = 0;
    std::int32_t aux159 = 0;
    std::int32_t aux163 = 0;
    std::uint8_t byte167 = 0;

    /// True when the four checked fields hold 13, 10, 26 and version 1.
    bool IsValid() const { return byte0 == 13 && byte63 == 10 && byte126 == 26 && version == 1; }

    static ArchiveHeader Parse(std::span<const std::uint8_t, kHeaderSize> bytes);
    std::array<std::uint8_t, kHeaderSize> Serialize() const;
};

struct FileRecord {
    std::int32_t dataPos = 0;
    std::int32_t dataSize = 0;
    std::int32_t volume = 0;
    std::int32_t aux4 = 0;
    std::int32_t typeCode = 0;
    std::int32_t aux6 = 0;
    std::int32_t nameLength = 0;

    bool operator==(const FileRecord&) const = default;
    static FileRecord Parse(std::span<const std::uint8_t, kFileRecordSize> bytes);
    std::array<std::uint8_t, kFileRecordSize> Serialize() const;
};

struct DirRecord {
    std::int32_t dirPos = 0;
    std::int32_t dirSize = 0;
    std::int32_t aux3 = 0;
    std::int32_t nameLength = 0;

    bool operator==(const DirRecord&) const = default;
    static DirRecord Parse(std::span<const std::uint8_t, kDirRecordSize> bytes);
    std::array<std::uint8_t, kDirRecordSize> Serialize() const;
};

inline std::int32_t LoadLE32(const std::uint8_t* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                     (static_cast<std::uint32_t>(p[2]) << 16) |
                                     (static_cast<std::uint32_t>(p[3]) << 24));
}

inline void StoreLE32(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}

/// The type text of a typeCode: its bytes from most to least significant, zero bytes dropped.
/// 0x41004243 gives "ABC"; 0 gives "".
std::string TypeCodeToText(std::int32_t typeCode);

/// Writes the type text into `out` (at most 4 bytes) and returns its length.
std::size_t TypeCodeToChars(std::int32_t typeCode, char out[4]);

/// The list caption of a file: name, then "." + type text when the type text is not empty.
std::string ListCaption(std::string_view name, std::string_view typeText);

}  // namespace qm
