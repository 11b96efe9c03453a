/*
 * Checks the archive's fixed-size records against byte images made by hand: the header, the file
 * and directory records, and the text form of a type code. Expected values are tied to absolute
 * byte offsets, so a moved, resized or byte-swapped field fails even where Parse and Serialize
 * agree with each other. Header validity is probed by changing one byte of an image that passes.
 * The text of a type code is compared with literals first and then with what testing::TypeCodeOf
 * encodes.
 */
#include "archive/Records.h"

#include <gtest/gtest.h>

#include <numeric>

#include "support/ArchiveBuilder.h"

namespace qm {
namespace {

// Sets what the validity check looks at: three single bytes and the 32-bit version 1 at 127 to
// 130, least significant byte first. Everything else keeps the filler, so running a case with
// several fillers exposes a dependence on any other byte.
std::array<std::uint8_t, kHeaderSize> ValidHeaderBytes(std::uint8_t filler) {
    std::array<std::uint8_t, kHeaderSize> b;
    b.fill(filler);
    b[0] = 13;
    b[63] = 10;
    b[126] = 26;
    StoreLE32(&b[127], 1);
    return b;
}

struct HeaderCase {
    const char* name;
    std::size_t offset;  // byte to change; kHeaderSize = none
    std::uint8_t value;
    bool valid;
    friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

class HeaderValidity : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderValidity, OnlyTheFourCheckedFieldsDecide) {
    const HeaderCase& c = GetParam();
    for (std::uint8_t filler : {std::uint8_t{0}, std::uint8_t{0xFF}, std::uint8_t{0x5A}}) {
        auto b = ValidHeaderBytes(filler);
        // An offset of kHeaderSize is one past the last index and leaves the image unchanged,
        // which is how the Valid case is stated.
        if (c.offset < kHeaderSize) b[c.offset] = c.value;
        EXPECT_EQ(ArchiveHeader::Parse(b).IsValid(), c.valid) << "filler " << int(filler);
    }
}

// All four version bytes count: a 1 at 128 gives 1 + 256 = 257 and a 1 at 130 gives 0x01000001, so
// both fail although byte 127 still holds 1. The Free cases change neighbours of the checked bytes
// and later fields, which must not matter.
INSTANTIATE_TEST_SUITE_P(
    Records, HeaderValidity,
    ::testing::Values(HeaderCase{"Valid", kHeaderSize, 0, true}, HeaderCase{"Byte0Not13", 0, 14, false},
                      HeaderCase{"Byte63Not10", 63, 13, false}, HeaderCase{"Byte126Not26", 126, 0, false},
                      HeaderCase{"Version2", 127, 2, false}, HeaderCase{"Version0", 127, 0, false},
                      HeaderCase{"VersionHighByte", 130, 1, false}, HeaderCase{"Version257", 128, 1, false},
                      HeaderCase{"Byte1Free", 1, 0x77, true}, HeaderCase{"Byte62Free", 62, 0x77, true},
                      HeaderCase{"Byte124Free", 124, 0x77, true}, HeaderCase{"Byte125Free", 125, 0x77, true},
                      HeaderCase{"RootPosFree", 131, 0x77, true}, HeaderCase{"Byte167Free", 167, 0x77, true}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Records, HeaderFieldsAtTheirOffsetsRoundTrip) {
    std::array<std::uint8_t, kHeaderSize> b;
    // Each byte holds its own offset, so a field's value tells where it was read: 127 to 130 hold
    // 7F 80 81 82, which is 0x8281807F in little-endian order.
    std::iota(b.begin(), b.end(), std::uint8_t{0});
    const ArchiveHeader h = ArchiveHeader::Parse(b);
    EXPECT_EQ(h.byte0, 0);
    EXPECT_EQ(h.byte1, 1);
    EXPECT_EQ(h.bytes2[0], 2);
    EXPECT_EQ(h.bytes2[59], 61);
    EXPECT_EQ(h.byte62, 62);
    EXPECT_EQ(h.byte63, 63);
    EXPECT_EQ(h.bytes64[0], 64);
    EXPECT_EQ(h.byte126, 126);
    EXPECT_EQ(h.version, LoadLE32(&b[127]));
    EXPECT_EQ(h.version, static_cast<std::int32_t>(0x8281807Fu));
    EXPECT_EQ(h.rootDirPos, LoadLE32(&b[131]));
    EXPECT_EQ(h.rootDirSize, LoadLE32(&b[135]));
    EXPECT_EQ(h.rootDirAux, LoadLE32(&b[139]));
    EXPECT_EQ(h.aux163, LoadLE32(&b[163]));
    EXPECT_EQ(h.byte167, 167);
    // Comparing the whole image also covers the bytes that have no check of their own above.
    EXPECT_EQ(h.Serialize(), b);
}

TEST(Records, RecordsAreLittleEndianInFieldOrder) {
    std::array<std::uint8_t, kFileRecordSize> fb{};
    // The values make sign and byte order visible: -2 is FE FF FF FF at 4 to 7, and 0x80000000,
    // the fifth field, has its one set bit in byte 19.
    const FileRecord f{1, -2, 3, 0x7FFFFFFF, static_cast<std::int32_t>(0x80000000u), 6, 7};
    fb = f.Serialize();
    EXPECT_EQ(fb[0], 1);
    EXPECT_EQ(fb[4], 0xFE);
    EXPECT_EQ(fb[7], 0xFF);
    EXPECT_EQ(fb[19], 0x80);
    EXPECT_EQ(fb[24], 7);
    EXPECT_EQ(FileRecord::Parse(fb), f);
    const DirRecord d{300, 120, -1, 9};
    const auto db = d.Serialize();
    EXPECT_EQ(db[0], 300 & 0xFF);
    EXPECT_EQ(db[1], 300 >> 8);
    EXPECT_EQ(db[12], 9);
    EXPECT_EQ(DirRecord::Parse(db), d);
}

struct TypeCase {
    const char* name;
    std::uint32_t code;
    std::string text;
    friend void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }
};

class TypeText : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TypeText, MostSignificantFirstWithoutZeroBytes) {
    const TypeCase& c = GetParam();
    EXPECT_EQ(TypeCodeToText(static_cast<std::int32_t>(c.code)), c.text);
}

// Zero bytes are dropped wherever they stand, so different codes can share a text: 0x41 and
// 0x41000000 both give "A".
INSTANTIATE_TEST_SUITE_P(Records, TypeText,
                         ::testing::Values(TypeCase{"Zero", 0, ""}, TypeCase{"ABC", 0x41004243, "ABC"},
                                           TypeCase{"FourChars", 0x44445320, "DDS "},
                                           TypeCase{"OneLow", 0x00000041, "A"}, TypeCase{"OneHigh", 0x41000000, "A"},
                                           TypeCase{"Gaps", 0x00410042, "AB"},
                                           TypeCase{"HighBytes", 0xFF80E9A0, "\xFF\x80\xE9\xA0"},
                                           TypeCase{"Negative", 0xFFFFFFFF, "\xFF\xFF\xFF\xFF"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Records, TypeCodeOfIsTheInverseForTheBuilder) {
    // Text to code and back is the direction that can be exact, since several codes share one
    // text.
    for (const char* t : {"", "A", "TXT", "DDS ", "PNG"}) EXPECT_EQ(TypeCodeToText(testing::TypeCodeOf(t)), t);
}

TEST(Records, ListCaptionAddsTheTypeOnlyWhenThereIsOne) {
    EXPECT_EQ(ListCaption("A", "DDS"), "A.DDS");
    EXPECT_EQ(ListCaption("A", ""), "A");
    EXPECT_EQ(ListCaption("", "TXT"), ".TXT");
}

}  // namespace
}  // namespace qm
