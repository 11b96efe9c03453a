/*
 * Checks the DDS and TGA decoders and the block decoder under them, mostly with files built in
 * memory. DdsHeader and MakeDdsFile produce a header with chosen fields, while the support library
 * writes whole DDS and TGA images from a test pattern. Parameterized suites compare decoded RGBA
 * with values worked out by hand or with the source pattern. The refusal suites feed damaged or
 * oversized files and check the cause and the figures in the message. The same block constants
 * serve the block tests and the DDS tests, so a change to one affects both.
 */
#include "preview/Texture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "preview/Blocks.h"
#include "support/Assets.h"

namespace qm::preview {
namespace {

using testing::Bytes;

// Writes the lowest byte first whatever the host's byte order: 0x1007 becomes 07 10 00 00.
void Put32(Bytes& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// The first character lands in the lowest byte, so Put32 writes the code back in reading order:
// "DDS " is 0x20534444 and comes out as 44 44 53 20. The argument needs at least four characters,
// since c[0] to c[3] are read without a length check.
std::uint32_t Code(const char* c) { return static_cast<std::uint32_t>(c[0] | c[1] << 8 | c[2] << 16 | c[3] << 24); }

struct Dx10 {
    // The defaults describe a single 2D texture, so Dx10{format} is enough for an ordinary case.
    // The format has to stay the first member for that to work.
    std::uint32_t dxgi = 0, dimension = 3, misc = 0, arraySize = 1;
};

// The header fields a case sets; the rest as a well-formed 2D texture has them.
struct DdsHeader {
    std::uint32_t width = 4, height = 4, mips = 0, depth = 0;
    // Flag 0x4 says that the four-character code names the format. Cases with channel masks
    // replace the flags and clear the code.
    std::uint32_t pfFlags = 0x4, fourCc = Code("DXT1"), bits = 0;
    std::uint32_t masks[4] = {};
    std::uint32_t caps2 = 0;
    std::uint32_t size = 124;
    std::optional<Dx10> dx10;
};

// Writes the magic and the 124-byte header, 128 bytes in all, then the 20-byte DX10 extension if
// one is set, then the pixels unchanged. Nothing is checked for consistency, which lets the
// refusal cases state sizes that the data does not match.
Bytes MakeDdsFile(const DdsHeader& h, const Bytes& pixels) {
    Bytes out;
    Put32(out, Code("DDS "));
    Put32(out, h.size);
    // The base flags announce caps, height, width and pixel format; the mip count and depth bits
    // are added only when those fields are set.
    Put32(out, 0x1007 | (h.mips ? 0x20000u : 0u) | (h.depth ? 0x800000u : 0u));
    // Height comes before width in a DDS header.
    Put32(out, h.height);
    Put32(out, h.width);
    Put32(out, 0);
    Put32(out, h.depth);
    Put32(out, h.mips);
    for (int i = 0; i < 11; ++i) Put32(out, 0);
    Put32(out, 32);
    // A DX10 extension takes over the format: h.pfFlags and h.fourCc are ignored, and the code
    // "DX10" tells the reader that five more words follow the header.
    Put32(out, h.dx10 ? 0x4 : h.pfFlags);
    Put32(out, h.dx10 ? Code("DX10") : h.fourCc);
    Put32(out, h.bits);
    for (std::uint32_t m : h.masks) Put32(out, m);
    Put32(out, 0x1000);
    Put32(out, h.caps2);
    for (int i = 0; i < 3; ++i) Put32(out, 0);
    if (h.dx10) {
        Put32(out, h.dx10->dxgi);
        Put32(out, h.dx10->dimension);
        Put32(out, h.dx10->misc);
        Put32(out, h.dx10->arraySize);
        Put32(out, 0);
    }
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// ---- Blocks: each layout's endpoints, interpolation and index order, worked out by hand.

struct BlockCase {
    const char* name;
    BlockFormat format;
    Bytes block;
    // Pixels 0-3 (the first row), then pixel 15, as RGBA.
    std::vector<std::array<int, 4>> firstRow;
    std::array<int, 4> last;
};

class BlockDecode : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockDecode, GivesTheDefinedPixels) {
    const BlockCase& c = GetParam();
    // DecodeBlock gets a bare pointer and cannot see the length, so a block of the wrong size must
    // stop the test here.
    ASSERT_EQ(c.block.size(), static_cast<std::size_t>(BlockBytes(c.format)));
    // Sixteen pixels of four bytes each, row by row; pixel 15 therefore starts at byte 60.
    std::uint8_t rgba[64];
    DecodeBlock(c.format, c.block.data(), rgba);
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(rgba[4 * i + k], c.firstRow[i][k]) << "pixel " << i << " channel " << k;
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rgba[60 + k], c.last[k]) << "pixel 15 channel " << k;
}

// Colour words: red F800 and blue 001F; indices of the first row 0, 1, 2, 3 (0xE4), of the rest 1.
const Bytes kRedBlue = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x55, 0x55, 0x55};
// The same indices with the endpoints swapped. In BC1 a first colour word not greater than the
// second selects three colours plus transparent black, so index 3 changes its meaning; BC2 uses
// four colours in either order.
const Bytes kBlueRed = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x55, 0x55, 0x55};
// Values 255 and 0 (eight-value mode) or 0 and 255 (six values with 0 and 255); indices 0..7, then
// 7 for the rest: 0xFAC688 0xFFFFFF as 48 bits, little-endian.
Bytes Values(int a0, int a1) {
    // Three-bit indices are packed from the lowest bit: 0xFAC688 yields 0, 1, 2 up to 7. With 255
    // and 0, index 2 is 6 * 255 / 7 = 218 and index 7 is 255 / 7 = 36. With 0 and 255 the steps
    // are fifths, so index 2 is 51, index 3 is 102, and index 7 is the fixed 255.
    return {static_cast<std::uint8_t>(a0), static_cast<std::uint8_t>(a1), 0x88, 0xC6, 0xFA, 0xFF, 0xFF, 0xFF};
}
// The order matters: BC2 and BC3 store the alpha half before the colour half, and BC5 stores red
// before green.
Bytes Join(const Bytes& a, const Bytes& b) {
    Bytes out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Interpolated values are truncated. Four colours from red and blue give 2 * 255 / 3 = 170 and 255
// / 3 = 85, while the three-colour midpoint is 255 / 2 = 127. BC2 alpha takes the low nibble
// first, so byte 0x10 holds 0 and then 1, and each step is worth 17: alpha 3 becomes 51. Pixel 15
// has colour index 1 and alpha index 7, so it checks the end of both index fields.
INSTANTIATE_TEST_SUITE_P(
    Layouts, BlockDecode,
    ::testing::Values(BlockCase{"Bc1FourColours",
                                BlockFormat::Bc1,
                                kRedBlue,
                                {{{255, 0, 0, 255}}, {{0, 0, 255, 255}}, {{170, 0, 85, 255}}, {{85, 0, 170, 255}}},
                                {{0, 0, 255, 255}}},
                      BlockCase{"Bc1ThreeColoursAndTransparent",
                                BlockFormat::Bc1,
                                kBlueRed,
                                {{{0, 0, 255, 255}}, {{255, 0, 0, 255}}, {{127, 0, 127, 255}}, {{0, 0, 0, 0}}},
                                {{255, 0, 0, 255}}},
                      // BC2: explicit 4-bit alpha 0, 1, 2, 3 in the first row, 15 for the rest; colours always four.
                      BlockCase{"Bc2ExplicitAlpha",
                                BlockFormat::Bc2,
                                Join({0x10, 0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kBlueRed),
                                {{{0, 0, 255, 0}}, {{255, 0, 0, 17}}, {{85, 0, 170, 34}}, {{170, 0, 85, 51}}},
                                {{255, 0, 0, 255}}},
                      BlockCase{"Bc3EightAlphaValues",
                                BlockFormat::Bc3,
                                Join(Values(255, 0), kRedBlue),
                                {{{255, 0, 0, 255}}, {{0, 0, 255, 0}}, {{170, 0, 85, 218}}, {{85, 0, 170, 182}}},
                                {{0, 0, 255, 36}}},
                      BlockCase{"Bc3SixAlphaValues",
                                BlockFormat::Bc3,
                                Join(Values(0, 255), kRedBlue),
                                {{{255, 0, 0, 0}}, {{0, 0, 255, 255}}, {{170, 0, 85, 51}}, {{85, 0, 170, 102}}},
                                {{0, 0, 255, 255}}},
                      BlockCase{
                          "Bc4Grey",
                          BlockFormat::Bc4,
                          Values(255, 0),
                          {{{255, 255, 255, 255}}, {{0, 0, 0, 255}}, {{218, 218, 218, 255}}, {{182, 182, 182, 255}}},
                          {{36, 36, 36, 255}}},
                      BlockCase{"Bc5RedAndGreen",
                                BlockFormat::Bc5,
                                Join(Values(255, 0), Values(0, 255)),
                                {{{255, 0, 0, 255}}, {{0, 255, 0, 255}}, {{218, 51, 0, 255}}, {{182, 102, 0, 255}}},
                                {{36, 255, 0, 255}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- DDS files: every pixel layout through the header that names it.

struct DdsCase {
    const char* name;
    DdsHeader header;
    Bytes pixels;                              // the stored level 0 of a 2x2 image (or one 4x4 block)
    const char* format;                        // as reported
    std::vector<std::array<int, 4>> expected;  // the first two pixels, RGBA
};

class DdsLayouts : public ::testing::TestWithParam<DdsCase> {};

TEST_P(DdsLayouts, DecodeToTheExpectedPixels) {
    const DdsCase& c = GetParam();
    Picture p;
    Refusal problem;
    // The refusal text is streamed into the failure, so a case that should decode but does not
    // says why.
    ASSERT_TRUE(DecodeDds(MakeDdsFile(c.header, c.pixels), p, problem)) << problem.Text();
    EXPECT_EQ(p.format, c.format);
    EXPECT_EQ(p.width, static_cast<std::int32_t>(c.header.width));
    EXPECT_EQ(p.height, static_cast<std::int32_t>(c.header.height));
    // The size must hold before the loop below indexes into rgba. Only the pixels listed in the
    // case are compared; the others matter just for their number.
    ASSERT_EQ(p.rgba.size(), std::size_t{c.header.width} * c.header.height * 4);
    for (std::size_t i = 0; i < c.expected.size(); ++i)
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(p.rgba[4 * i + static_cast<std::size_t>(k)], c.expected[i][k])
                << "pixel " << i << " channel " << k;
}

// Describes an uncompressed 2x2 image by its flags, bits per pixel and channel masks. The code is
// cleared because the default one names DXT1. In the flags, 0x40 means RGB, 0x1 adds alpha, 0x2
// means alpha only and 0x20000 means luminance.
DdsHeader Masked(std::uint32_t flags, std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                 std::uint32_t a) {
    DdsHeader h;
    h.width = h.height = 2;
    h.pfFlags = flags;
    h.fourCc = 0;
    h.bits = bits;
    h.masks[0] = r;
    h.masks[1] = g;
    h.masks[2] = b;
    h.masks[3] = a;
    return h;
}
// Keeps the default 4x4 size, which is exactly one block: 8 bytes for DXT1 and ATI1, 16 for the
// other codes decoded here.
DdsHeader FourCc(const char* code) {
    DdsHeader h;
    h.fourCc = Code(code);
    return h;
}
// The side is a parameter because block formats are tested with one 4x4 block and uncompressed
// ones with 2x2 pixels.
DdsHeader Dxgi(std::uint32_t format, std::uint32_t side) {
    DdsHeader h;
    h.width = h.height = side;
    h.dx10 = Dx10{format};
    return h;
}

// Masks apply to the pixel read as a little-endian number: bytes 30 20 10 80 are 0x80102030, and
// red mask 0xFF0000 picks 0x10. Narrow channels are widened to the full range, so in 0x4F80 green
// 8 becomes 136 and alpha 4 becomes 68. Rgbx32AlphaIgnored has an alpha mask but not flag 0x1, so
// its pixels must come out opaque. The 24-bit rows are stored without padding: 2 * 2 * 3 = 12
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Formats, DdsLayouts,
    ::testing::Values(
        DdsCase{"Dxt1", FourCc("DXT1"), kRedBlue, "BC1 (DXT1)", {{{255, 0, 0, 255}}, {{0, 0, 255, 255}}}},
        DdsCase{"Dxt3",
                FourCc("DXT3"),
                Join({0x10, 0x32, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kRedBlue),
                "BC2 (DXT3)",
                {{{255, 0, 0, 0}}, {{0, 0, 255, 17}}}},
        DdsCase{"Dxt5",
                FourCc("DXT5"),
                Join(Values(255, 0), kRedBlue),
                "BC3 (DXT5)",
                {{{255, 0, 0, 255}}, {{0, 0, 255, 0}}}},
        DdsCase{"Ati1", FourCc("ATI1"), Values(255, 0), "BC4 (ATI1)", {{{255, 255, 255, 255}}, {{0, 0, 0, 255}}}},
        DdsCase{"Bc5u",
                FourCc("BC5U"),
                Join(Values(255, 0), Values(0, 255)),
                "BC5",
                {{{255, 0, 0, 255}}, {{0, 255, 0, 255}}}},
        DdsCase{"Dx10Bc3", Dxgi(77, 4), Join(Values(0, 255), kRedBlue), "BC3", {{{255, 0, 0, 0}}, {{0, 0, 255, 255}}}},
        // Uncompressed, 2x2: the first two pixels given, the other two zero bytes.
        DdsCase{"Bgra32",
                Masked(0x41, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u),
                {0x30, 0x20, 0x10, 0x80, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0, 0, 0, 0, 0, 0},
                "RGBA 32-bit",
                {{{0x10, 0x20, 0x30, 0x80}}, {{255, 255, 255, 0}}}},
        DdsCase{"Rgbx32AlphaIgnored",
                Masked(0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u),
                {0x10, 0x20, 0x30, 0x00, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0},
                "RGB 32-bit",
                {{{0x10, 0x20, 0x30, 255}}, {{1, 2, 3, 255}}}},
        DdsCase{"Bgr24",
                Masked(0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0),
                {0x30, 0x20, 0x10, 1, 2, 3, 0, 0, 0, 0, 0, 0},
                "RGB 24-bit",
                {{{0x10, 0x20, 0x30, 255}}, {{3, 2, 1, 255}}}},
        // 565: white, then pure green (0x07E0).
        DdsCase{"Rgb565",
                Masked(0x40, 16, 0xF800, 0x07E0, 0x001F, 0),
                {0xFF, 0xFF, 0xE0, 0x07, 0, 0, 0, 0},
                "RGB 16-bit",
                {{{255, 255, 255, 255}}, {{0, 255, 0, 255}}}},
        // 1555: opaque red (0xFC00), then transparent blue (0x001F).
        DdsCase{"Argb1555",
                Masked(0x41, 16, 0x7C00, 0x03E0, 0x001F, 0x8000),
                {0x00, 0xFC, 0x1F, 0x00, 0, 0, 0, 0},
                "RGBA 16-bit",
                {{{255, 0, 0, 255}}, {{0, 0, 255, 0}}}},
        // 4444: red 15 green 8 blue 0 alpha 4 (0x4F80).
        DdsCase{"Argb4444",
                Masked(0x41, 16, 0x0F00, 0x00F0, 0x000F, 0xF000),
                {0x80, 0x4F, 0, 0, 0, 0, 0, 0},
                "RGBA 16-bit",
                {{{255, 136, 0, 68}}, {{0, 0, 0, 0}}}},
        DdsCase{"Luminance8",
                Masked(0x20000, 8, 0xFF, 0, 0, 0),
                {0x40, 0xC0, 0, 0},
                "Luminance 8-bit",
                {{{0x40, 0x40, 0x40, 255}}, {{0xC0, 0xC0, 0xC0, 255}}}},
        DdsCase{"LuminanceAlpha8",
                Masked(0x20001, 16, 0xFF, 0, 0, 0xFF00),
                {0x40, 0x80, 0xC0, 0x00, 0, 0, 0, 0},
                "Luminance-alpha 16-bit",
                {{{0x40, 0x40, 0x40, 0x80}}, {{0xC0, 0xC0, 0xC0, 0}}}},
        DdsCase{"Alpha8",
                Masked(0x2, 8, 0, 0, 0, 0xFF),
                {0x40, 0xC0, 0, 0},
                "Alpha 8-bit",
                {{{0, 0, 0, 0x40}}, {{0, 0, 0, 0xC0}}}},
        DdsCase{"Dx10R8G8B8A8",
                Dxgi(28, 2),
                {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0},
                "R8G8B8A8",
                {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}}},
        DdsCase{"Dx10B8G8R8A8",
                Dxgi(87, 2),
                {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0},
                "B8G8R8A8",
                {{{3, 2, 1, 4}}, {{7, 6, 5, 8}}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Dds, BlocksAtTheEdgesAreCropped) {
    // 5x3: two blocks across, one down; the second block's colour index 1 (blue) fills its first column.
    DdsHeader h = FourCc("DXT1");
    h.width = 5;
    h.height = 3;
    // Both blocks have the same endpoints and differ only in their indices: all 0 gives red, all 1
    // (0x55) gives blue.
    const Bytes red = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0}, blue = {0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0x55, 0x55};
    Picture p;
    Refusal problem;
    ASSERT_TRUE(DecodeDds(MakeDdsFile(h, Join(red, blue)), p, problem)) << problem.Text();
    ASSERT_EQ(p.width, 5);
    ASSERT_EQ(p.height, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Rows of the result are 5 pixels apart, not the 8 that two whole blocks cover. A
            // decoder that kept the block width would put blue pixels in the wrong places from the
            // second row on.
            const std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y) * 5 + static_cast<std::size_t>(x)) * 4];
            EXPECT_EQ(px[0], x < 4 ? 255 : 0) << x << "," << y;
            EXPECT_EQ(px[2], x < 4 ? 0 : 255) << x << "," << y;
        }
    }
}

TEST(Dds, ReportsTheMipChainAndDecodesTheLargestLevel) {
    const auto image = testing::TestPattern(64, 32, false);
    Picture p;
    Refusal problem;
    ASSERT_TRUE(DecodeDds(testing::MakeDds(image, testing::DdsLayout::Bgr24, true), p, problem)) << problem.Text();
    // The longer side decides the count: 64, 32, 16, 8, 4, 2, 1.
    EXPECT_EQ(p.mipCount, 7);  // 64x32 down to 1x1
    EXPECT_EQ(p.level, 0);
    EXPECT_EQ(p.width, 64);
    EXPECT_EQ(p.height, 32);
    // An assertion rather than an expectation, so one wrong byte stops the loop instead of
    // reporting up to 8192 failures.
    for (std::size_t i = 0; i < image.pixels.size(); ++i)
        ASSERT_EQ(p.rgba[i], image.pixels[i]) << "byte " << i;  // uncompressed: exact
}

// Block compression loses detail, so this checks the largest error over all channels against a
// tolerance instead of comparing exactly. It covers the test encoder and the decoder together; the
// hand-made blocks above are what pin the decoder alone.
TEST(Dds, OurBlockEncodingDecodesCloseToTheImage) {
    const auto image = testing::TestPattern(32, 32, true);
    for (auto layout : {testing::DdsLayout::Bc1, testing::DdsLayout::Bc3}) {
        Picture p;
        Refusal problem;
        ASSERT_TRUE(DecodeDds(testing::MakeDds(image, layout, true), p, problem)) << problem.Text();
        EXPECT_EQ(p.mipCount, 6);
        ASSERT_EQ(p.rgba.size(), image.pixels.size());
        int worst = 0;
        for (std::size_t i = 0; i < image.pixels.size(); ++i) {
            // The pattern has alpha but the BC1 file does not, so comparing byte 3 of each pixel
            // would measure the format and not the decoder.
            if (layout == testing::DdsLayout::Bc1 && i % 4 == 3) continue;  // BC1 as written is opaque
            worst = std::max(worst, std::abs(p.rgba[i] - image.pixels[i]));
        }
        EXPECT_LE(worst, 40) << p.format;
    }
}

TEST(Dds, ALargestLevelOverTheBoundShowsTheNextLevelThatFits) {
    DdsHeader h = FourCc("DXT1");
    h.width = 4100;  // 4100x4096 is more pixels than kMaxPixels; 2050x2048 is not
    h.height = 4096;
    h.mips = 2;
    // Sizes count whole blocks of 8 bytes, with the width rounded up: level 0 is 1025 * 1024 * 8 =
    // 8396800 bytes and level 1 is 513 * 512 * 8 = 2101248. Both levels must be present, because
    // level 1 is stored right after level 0.
    const std::size_t level0 = (4100 + 3) / 4 * (4096 / 4) * 8, level1 = (2050 + 3) / 4 * (2048 / 4) * 8;
    Picture p;
    Refusal problem;
    ASSERT_TRUE(DecodeDds(MakeDdsFile(h, Bytes(level0 + level1, 0)), p, problem)) << problem.Text();
    EXPECT_EQ(p.level, 1);
    EXPECT_EQ(p.width, 2050);
    EXPECT_EQ(p.height, 2048);
    // The full size still describes level 0, while width, height and rgba describe the level that
    // was decoded.
    EXPECT_EQ(p.fullWidth, 4100);
    EXPECT_EQ(p.mipCount, 2);
}

TEST(Dds, ACubeMapShowsItsFirstFace) {
    DdsHeader h = FourCc("DXT1");
    // Bit 0x200 marks a cube map, and the bits in 0xFC00 name the faces present.
    h.caps2 = 0x200 | 0xFC00;  // all six faces
    Bytes faces = kRedBlue;
    faces.resize(6 * 8, 0);  // the other faces black
    Picture p;
    Refusal problem;
    ASSERT_TRUE(DecodeDds(MakeDdsFile(h, faces), p, problem)) << problem.Text();
    EXPECT_EQ(p.rgba[0], 255);
    // Five faces still include a whole first one, but the header promises six, so the file counts
    // as cut short even though the missing data would not be shown.
    faces.resize(5 * 8);
    EXPECT_FALSE(DecodeDds(MakeDdsFile(h, faces), p, problem));
    EXPECT_EQ(problem.cause, RefusalCause::PixelsCutShort) << problem.Text();
}

// ---- Hostile headers: refused with a text that says why, before any pixel is allocated.

struct RefusalCase {
    const char* name;
    Bytes file;
    RefusalCause cause;
    // When left empty, the search in the tests matches at position 0, so only the cause is
    // checked.
    const char* mentions = "";  // a figure the message gives
};

class DdsRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(DdsRefusals, SayWhy) {
    Picture p;
    Refusal problem;
    EXPECT_FALSE(DecodeDds(GetParam().file, p, problem));
    EXPECT_EQ(problem.cause, GetParam().cause) << problem.Text();
    EXPECT_NE(problem.Text().find(GetParam().mentions), std::string::npos) << problem.Text();
    // A refused file must leave no pixels behind, so a caller cannot show a half-filled picture.
    EXPECT_TRUE(p.rgba.empty());
}

TEST(Dds, TheRefusalReadsAsOneMessage) {
    DdsHeader h = FourCc("DXT1");
    h.width = h.height = 16384;
    Picture p;
    Refusal problem;
    EXPECT_FALSE(DecodeDds(MakeDdsFile(h, Bytes(100, 0)), p, problem));
    EXPECT_EQ(
        problem.Text(),
        "The file ends before its pixel data does: 16384x16384 BC1 (DXT1) needs 134217728 bytes, 100 are present");
    EXPECT_FALSE(problem.OtherFormat());
    // The same Refusal is passed again on purpose: the second failure has to replace the first
    // one's text completely. OtherFormat separates a file that is not DDS at all from a DDS file
    // that is damaged.
    EXPECT_FALSE(DecodeDds(Bytes{'R', 'I', 'F', 'F'}, p, problem));
    EXPECT_TRUE(problem.OtherFormat());
    EXPECT_EQ(problem.Text(), "Not a DDS texture");
}

// Works on its own copy. A size above the current one would pad with zeros instead of cutting.
Bytes Cut(Bytes b, std::size_t size) {
    b.resize(size);
    return b;
}

// Starts from a valid one-block DXT1 file and lets the case alter the header, so the refusal comes
// from that change alone. The parameter is a plain function pointer, so the lambdas passed here
// cannot capture anything.
Bytes Hostile(void (*change)(DdsHeader&), Bytes pixels = kRedBlue) {
    DdsHeader h = FourCc("DXT1");
    change(h);
    return MakeDdsFile(h, pixels);
}

// Each case reaches a different check. A 4x4 image has three levels (4, 2, 1), so four mips are a
// damaged header, while three are allowed but need 24 bytes where 8 are present. Dx10Cut ends at
// byte 140, inside the extension that runs from 128 to 148.
INSTANTIATE_TEST_SUITE_P(
    Headers, DdsRefusals,
    ::testing::Values(
        // 16384x16384 BC1 claims 128 MiB: in a 100-byte file, and after a whole header.
        RefusalCase{"HugeClaimInA100ByteFile",
                    [] {
                        DdsHeader h = FourCc("DXT1");
                        h.width = h.height = 16384;
                        // Cutting at 100 leaves part of the 128-byte header, so the header length
                        // has to be reported before the claimed image size is looked at.
                        return Cut(MakeDdsFile(h, {}), 100);
                    }(),
                    RefusalCause::DamagedHeader, "100 bytes, the header needs 128"},
        RefusalCase{"HugeClaimAfterAWholeHeader",
                    [] {
                        DdsHeader h = FourCc("DXT1");
                        h.width = h.height = 16384;
                        return MakeDdsFile(h, Bytes(100, 0));
                    }(),
                    RefusalCause::PixelsCutShort, "16384x16384 BC1 (DXT1) needs 134217728 bytes, 100 are present"},
        RefusalCase{"NotDds", Bytes{'D', 'D', 'X', ' ', 0}, RefusalCause::NotDds},
        RefusalCase{"HeaderCutShort", Bytes{'D', 'D', 'S', ' ', 124, 0, 0, 0}, RefusalCause::DamagedHeader, "8 bytes"},
        RefusalCase{"WrongHeaderSize", Hostile([](DdsHeader& h) { h.size = 100; }), RefusalCause::DamagedHeader},
        RefusalCase{"ZeroWidth", Hostile([](DdsHeader& h) { h.width = 0; }), RefusalCause::DamagedHeader, "0x4"},
        RefusalCase{"SideBeyondAnyTexture", Hostile([](DdsHeader& h) { h.height = 0x80000000u; }),
                    RefusalCause::DamagedHeader},
        RefusalCase{"MoreMipsThanTheSizeHas", Hostile([](DdsHeader& h) { h.mips = 4; }), RefusalCause::DamagedHeader,
                    "4 mip levels for 4x4"},
        RefusalCase{"MipChainCutShort", Hostile([](DdsHeader& h) { h.mips = 3; }), RefusalCause::PixelsCutShort},
        RefusalCase{"UnknownFourCc", Hostile([](DdsHeader& h) { h.fourCc = Code("ETC2"); }), RefusalCause::Unsupported,
                    "\"ETC2\""},
        RefusalCase{"MaskWiderThanThePixel", MakeDdsFile(Masked(0x40, 16, 0xFF0000, 0xFF00, 0xFF, 0), Bytes(8, 0)),
                    RefusalCause::Unsupported},
        RefusalCase{"OddBitCount", MakeDdsFile(Masked(0x40, 12, 0xF00, 0xF0, 0xF, 0), Bytes(8, 0)),
                    RefusalCause::Unsupported},
        RefusalCase{"Dx10Cut", Cut(MakeDdsFile(Dxgi(71, 4), {}), 140), RefusalCause::DamagedHeader, "DX10"},
        RefusalCase{"Dx10UnknownFormat", MakeDdsFile(Dxgi(95, 4), Bytes(64, 0)), RefusalCause::Unsupported, "95"},
        RefusalCase{"Dx10HugeArray",
                    [] {
                        DdsHeader h = Dxgi(71, 4);
                        // A count this large could overflow a size calculation and appear to fit,
                        // so it has to be refused as a header value.
                        h.dx10->arraySize = 0xFFFFFFFFu;
                        return MakeDdsFile(h, kRedBlue);
                    }(),
                    RefusalCause::DamagedHeader},
        RefusalCase{"HugeDepth",
                    [] {
                        DdsHeader h = FourCc("DXT1");
                        h.depth = 0xFFFFFFFFu;
                        // Marks the texture as a volume, which makes the depth field count.
                        h.caps2 = 0x200000;
                        return MakeDdsFile(h, kRedBlue);
                    }(),
                    RefusalCause::DamagedHeader},
        // Data present for every pixel, but more of them than the bound, and no smaller level.
        RefusalCase{"OverThePixelBound",
                    [] {
                        DdsHeader h = FourCc("DXT1");
                        h.width = 4100;
                        h.height = 4096;
                        // The data is complete for the single level, 1025 * 1024 * 8 bytes, so the
                        // pixel bound is the only reason left to refuse.
                        return MakeDdsFile(h, Bytes((4100 + 3) / 4 * 1024 * 8, 0));
                    }(),
                    RefusalCause::TooLarge, "4100x4096"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// ---- TGA: every variant written from one image, compared pixel for pixel.

struct TgaCase {
    const char* name;
    testing::TgaOptions options;
    const char* format;
};

class TgaVariants : public ::testing::TestWithParam<TgaCase> {};

// Encodes the pattern in each variant and expects the same top-left-first RGBA back, whatever
// corner the file starts from. The expected value is reduced in the same way as the format reduces
// it.
TEST_P(TgaVariants, DecodeToTheImage) {
    const TgaCase& c = GetParam();
    // 13x7: odd sizes, runs that cross rows; the pattern has fewer than 256 colours.
    const auto image = testing::TestPattern(13, 7, c.options.bits == 32 || c.options.bits == 16);
    Picture p;
    Refusal problem;
    ASSERT_TRUE(DecodeTga(testing::MakeTga(image, c.options), p, problem)) << problem.Text();
    EXPECT_EQ(p.format, c.format);
    ASSERT_EQ(p.width, 13);
    ASSERT_EQ(p.height, 7);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        const std::uint8_t* want = &image.pixels[i];
        const std::uint8_t* got = &p.rgba[i];
        for (int k = 0; k < 3; ++k) {
            int expected = want[k];
            // A grey file holds one value per pixel, which is compared with the pattern's green
            // channel.
            if (c.options.grey) expected = want[1];
            // Keeps five bits and repeats the top three below them, so 255 stays 255: 200 becomes
            // 25, which widens to 200 | 6 = 206.
            if (c.options.bits == 16) expected = (expected >> 3) << 3 | (expected >> 5);
            ASSERT_EQ(got[k], expected) << "pixel " << i / 4 << " channel " << k;
        }
        // 32-bit files keep alpha exactly, 16-bit files keep one bit that splits at 128, and the
        // other formats are opaque.
        const int alpha = c.options.bits == 32 ? want[3] : c.options.bits == 16 ? (want[3] >= 128 ? 255 : 0) : 255;
        ASSERT_EQ(got[3], alpha) << "pixel " << i / 4;
    }
}

testing::TgaOptions Tga(int bits, bool rle, bool topDown = false, bool rightToLeft = false) {
    testing::TgaOptions o;
    o.bits = bits;
    o.rle = rle;
    o.topDown = topDown;
    o.rightToLeft = rightToLeft;
    return o;
}
// Here bits is the size of a pixel's palette index, not of its colour.
testing::TgaOptions Palette(bool rle) {
    auto o = Tga(8, rle);
    o.palette = true;
    return o;
}
// Also stored top-down, so the grey cases cover that row order together with their format.
testing::TgaOptions Grey(bool rle) {
    auto o = Tga(8, rle, true);
    o.grey = true;
    return o;
}

// The reported format names the encoding and depth but not the origin, which is why the
// uncompressed origin cases expect the same text as TrueColour24.
INSTANTIATE_TEST_SUITE_P(Variants, TgaVariants,
                         ::testing::Values(TgaCase{"TrueColour24", Tga(24, false), "TGA 24-bit"},
                                           TgaCase{"TrueColour32", Tga(32, false), "TGA 32-bit"},
                                           TgaCase{"TrueColour16", Tga(16, false), "TGA 16-bit"},
                                           TgaCase{"Rle24", Tga(24, true), "TGA RLE 24-bit"},
                                           TgaCase{"Rle32", Tga(32, true), "TGA RLE 32-bit"},
                                           TgaCase{"Rle16", Tga(16, true), "TGA RLE 16-bit"},
                                           TgaCase{"Palette", Palette(false), "TGA colour-mapped 8-bit"},
                                           TgaCase{"RlePalette", Palette(true), "TGA RLE colour-mapped 8-bit"},
                                           TgaCase{"Greyscale", Grey(false), "TGA greyscale 8-bit"},
                                           TgaCase{"RleGreyscale", Grey(true), "TGA RLE greyscale 8-bit"},
                                           TgaCase{"OriginTopLeft", Tga(24, false, true), "TGA 24-bit"},
                                           TgaCase{"OriginBottomRight", Tga(24, false, false, true), "TGA 24-bit"},
                                           TgaCase{"OriginTopRight", Tga(32, true, true, true), "TGA RLE 32-bit"}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

class TgaRefusals : public ::testing::TestWithParam<RefusalCase> {};

// Follows the DDS refusal test but makes no statement about p.rgba after a failure.
TEST_P(TgaRefusals, SayWhy) {
    Picture p;
    Refusal problem;
    EXPECT_FALSE(DecodeTga(GetParam().file, p, problem));
    EXPECT_EQ(problem.cause, GetParam().cause) << problem.Text();
    EXPECT_NE(problem.Text().find(GetParam().mentions), std::string::npos) << problem.Text();
}

Bytes SmallTga(const testing::TgaOptions& o) { return testing::MakeTga(testing::TestPattern(13, 7, true), o); }
// Overwrites bytes in a copy without growing it, so the offset plus the number of new bytes must
// stay within the file.
Bytes Changed(Bytes b, std::size_t at, std::initializer_list<std::uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    return b;
}
// The patched offsets are TGA header fields: 2 is the image type, 5 the colour map length, 12 the
// width, 14 the height and 16 the pixel depth, with two-byte fields low byte first. A header takes
// 18 bytes, so 17 is one too few. A colour map length of 1 makes every index except 0 invalid.
INSTANTIATE_TEST_SUITE_P(
    Headers, TgaRefusals,
    ::testing::Values(
        RefusalCase{"TooShortForAHeader", Bytes(17, 0), RefusalCause::NotTga},
        RefusalCase{"UnknownImageType", Changed(SmallTga(Tga(24, false)), 2, {4}), RefusalCause::NotTga},
        RefusalCase{"PixelDepthOfTheWrongKind", Changed(SmallTga(Tga(24, false)), 16, {12}), RefusalCause::Unsupported},
        // 65535x65535 claimed in a 100-byte file, plain and RLE.
        RefusalCase{"HugeClaimInASmallFile", Cut(Changed(SmallTga(Tga(24, false)), 12, {0xFF, 0xFF, 0xFF, 0xFF}), 100),
                    RefusalCause::PixelsCutShort, "65535x65535"},
        RefusalCase{"HugeRleClaimInASmallFile",
                    Cut(Changed(SmallTga(Tga(24, true)), 12, {0xFF, 0xFF, 0xFF, 0xFF}), 100),
                    RefusalCause::PixelsCutShort, "65535x65535"},
        RefusalCase{"RleDataStopsEarly", Cut(SmallTga(Tga(24, true)), 60), RefusalCause::PixelsCutShort,
                    "stops at pixel"},
        RefusalCase{"ColourMapPastTheEnd", Cut(SmallTga(Palette(false)), 40), RefusalCause::DamagedHeader,
                    "colour map"},
        RefusalCase{"IndexOutsideTheColourMap", Changed(SmallTga(Palette(false)), 5, {1, 0}),
                    RefusalCause::DamagedData},
        RefusalCase{"ZeroHeight", Changed(SmallTga(Tga(24, false)), 14, {0, 0}), RefusalCause::DamagedHeader}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(Tga, OverThePixelBoundIsRefusedWithItsDataPresent) {
    // 4097x4096 of one RLE run packet a row-chunk: small on disk, more pixels than the bound.
    testing::TgaOptions o = Tga(24, true);
    // A 1x1 image supplies a valid RLE header, whose size is then overwritten; 4097 is 0x1001,
    // stored as 01 10.
    Bytes file = testing::MakeTga(testing::Rgba{1, 1, {1, 2, 3, 255}}, o);
    file[12] = 0x01;
    file[13] = 0x10;  // width 4097
    file[14] = 0x00;
    file[15] = 0x10;  // height 4096
    // Drops everything after the 18-byte header, so the packets added next are the only pixel
    // data.
    file.resize(18);
    // 0xFF starts a run of 128 pixels, followed by one three-byte colour. 4097 * 4096 / 128 is
    // exactly 131104 packets, and one more is spare. The data is therefore not short, and the
    // refusal must come from the pixel bound.
    for (int i = 0; i < 4097 * 4096 / 128 + 1; ++i) file.insert(file.end(), {0xFF, 1, 2, 3});
    Picture p;
    Refusal problem;
    EXPECT_FALSE(DecodeTga(file, p, problem));
    EXPECT_EQ(problem.cause, RefusalCause::TooLarge) << problem.Text();
}

}  // namespace
}  // namespace qm::preview
