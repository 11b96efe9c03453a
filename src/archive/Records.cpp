/*
 * Moves the archive's fixed-size header, file and directory records between raw bytes and plain
 * structs, and builds display text from type codes and names. Parse and Serialize of a record
 * mirror each other: both follow the same field order and cover the whole record, so bytes survive
 * a round trip unchanged. Integers pass through LoadLE32 and StoreLE32, which keeps the layout
 * independent of host byte order and alignment. Field values are not judged during parsing.
 */
#include "archive/Records.h"

namespace qm {

ArchiveHeader ArchiveHeader::Parse(std::span<const std::uint8_t, kHeaderSize> b) {
    ArchiveHeader h;
    h.byte0 = b[0];
    h.byte1 = b[1];
    std::memcpy(h.bytes2.data(), &b[2], 60);
    h.byte62 = b[62];
    h.byte63 = b[63];
    std::memcpy(h.bytes64.data(), &b[64], 60);
    h.byte124 = b[124];
    h.byte125 = b[125];
    h.byte126 = b[126];
    std::int32_t* ints[] = {&h.version, &h.rootDirPos, &h.rootDirSize, &h.rootDirAux, &h.aux143,
                            &h.aux147,  &h.aux151,     &h.aux155,      &h.aux159,     &h.aux163};
    // Ten words fill bytes 127 to 166: i = 0 reads version at 127, i = 9 reads aux163 at 163. The
    // list's order is the disk order and must match the one in Serialize.
    for (std::size_t i = 0; i < 10; ++i) *ints[i] = LoadLE32(&b[127 + 4 * i]);
    h.byte167 = b[167];
    return h;
}

std::array<std::uint8_t, kHeaderSize> ArchiveHeader::Serialize() const {
    std::array<std::uint8_t, kHeaderSize> b{};
    b[0] = byte0;
    b[1] = byte1;
    std::memcpy(&b[2], bytes2.data(), 60);
    b[62] = byte62;
    b[63] = byte63;
    std::memcpy(&b[64], bytes64.data(), 60);
    b[124] = byte124;
    b[125] = byte125;
    b[126] = byte126;
    const std::int32_t ints[] = {version, rootDirPos, rootDirSize, rootDirAux, aux143,
                                 aux147,  aux151,     aux155,      aux159,     aux163};
    for (std::size_t i = 0; i < 10; ++i) StoreLE32(&b[127 + 4 * i], ints[i]);
    b[167] = byte167;
    return b;
}

FileRecord FileRecord::Parse(std::span<const std::uint8_t, kFileRecordSize> b) {
    const std::uint8_t* p = b.data();
    // The braces fill members in declaration order, so reordering FileRecord's fields would
    // silently change which offset each one gets.
    return {LoadLE32(p),      LoadLE32(p + 4),  LoadLE32(p + 8), LoadLE32(p + 12),
            LoadLE32(p + 16), LoadLE32(p + 20), LoadLE32(p + 24)};
}

std::array<std::uint8_t, kFileRecordSize> FileRecord::Serialize() const {
    std::array<std::uint8_t, kFileRecordSize> b{};
    const std::int32_t v[] = {dataPos, dataSize, volume, aux4, typeCode, aux6, nameLength};
    for (std::size_t i = 0; i < 7; ++i) StoreLE32(&b[4 * i], v[i]);
    return b;
}

DirRecord DirRecord::Parse(std::span<const std::uint8_t, kDirRecordSize> b) {
    const std::uint8_t* p = b.data();
    return {LoadLE32(p), LoadLE32(p + 4), LoadLE32(p + 8), LoadLE32(p + 12)};
}

std::array<std::uint8_t, kDirRecordSize> DirRecord::Serialize() const {
    std::array<std::uint8_t, kDirRecordSize> b{};
    const std::int32_t v[] = {dirPos, dirSize, aux3, nameLength};
    for (std::size_t i = 0; i < 4; ++i) StoreLE32(&b[4 * i], v[i]);
    return b;
}

// A zero byte is skipped wherever it stands, so 0x00414243 and 0x41004243 both give "ABC" and the
// text does not determine the code. No terminator is written.
std::size_t TypeCodeToChars(std::int32_t typeCode, char out[4]) {
    const auto u = static_cast<std::uint32_t>(typeCode);
    std::size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<char>((u >> shift) & 0xFFu);
        if (c != 0) out[n++] = c;
    }
    return n;
}

std::string TypeCodeToText(std::int32_t typeCode) {
    char buf[4];
    // Only the counted prefix of the buffer is read; the rest stays uninitialized.
    return std::string(buf, TypeCodeToChars(typeCode, buf));
}

std::string ListCaption(std::string_view name, std::string_view typeText) {
    std::string s(name);
    if (!typeText.empty()) {
        s += '.';
        s += typeText;
    }
    return s;
}

}  // namespace qm
