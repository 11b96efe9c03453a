/*
 * Decodes one picture from a DDS texture held in memory: the largest mip level of the first layer
 * that fits the pixel limit. DecodeDds checks the fixed header, then picks a Layout from the DX10
 * format number, the FourCC or the channel masks. That Layout drives the rest: LevelBytes uses it
 * to size the mip chain and find the chosen level, and DecodeBlocks or DecodeMasked turns the
 * level into RGBA8 rows without padding. The two decoders check no bounds themselves, so DecodeDds
 * must first compare the bytes needed with those present.
 */
#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include "preview/Blocks.h"
#include "preview/LittleEndian.h"
#include "preview/Refusal.h"
#include "preview/Texture.h"

namespace qm::preview {

namespace {

constexpr std::size_t kHeaderEnd = 128;  // "DDS " and the 124-byte header
constexpr std::size_t kDx10End = kHeaderEnd + 20;

constexpr std::uint32_t kMipMapCountFlag = 0x20000;
constexpr std::uint32_t kDepthFlag = 0x800000;
// From here to kLuminance the bits belong to the pixel format's own flags, not to the header flags
// that the two constants above test.
constexpr std::uint32_t kAlphaPixels = 0x1;
constexpr std::uint32_t kAlphaOnly = 0x2;
constexpr std::uint32_t kFourCcFlag = 0x4;
constexpr std::uint32_t kRgb = 0x40;
constexpr std::uint32_t kYuv = 0x200;
constexpr std::uint32_t kLuminance = 0x20000;
// Same value as kYuv, but this one is tested against caps2; the two must not be swapped.
constexpr std::uint32_t kCubeMap = 0x200;
constexpr std::uint32_t kCubeFaces = 0xFC00;
constexpr std::uint32_t kVolume = 0x200000;

// Beyond these a header is damaged: they also keep every size below in 64 bits.
constexpr std::uint32_t kMaxSide = 65536;
constexpr std::uint32_t kMaxDepth = 2048;
constexpr std::uint32_t kMaxLayers = 2048;

// Describes how pixels are stored, in one of two ways: with blocks set, only block matters;
// otherwise bits and masks do. The name ends up in Picture::format and in the message for missing
// pixels.
struct Layout {
    bool blocks = false;
    BlockFormat block = BlockFormat::Bc1;
    std::uint32_t bits = 0;       // bits a pixel of an uncompressed layout
    std::uint32_t masks[4] = {};  // red, green, blue, alpha; luminance in red
    bool luminance = false;
    std::string name;
};

// Partial blocks at the right and bottom edges take up whole ones: a 5x5 BC1 level has 2 * 2
// blocks of 8 bytes, 32 in all, and a 1x1 level still takes 8. Uncompressed rows follow each other
// without padding, which is how DecodeMasked reads them.
std::uint64_t LevelBytes(const Layout& l, std::uint64_t w, std::uint64_t h) {
    if (l.blocks) return ((w + 3) / 4) * ((h + 3) / 4) * static_cast<std::uint64_t>(BlockBytes(l.block));
    return (w * l.bits + 7) / 8 * h;
}

Layout BlockLayout(BlockFormat f, const char* name) {
    Layout l;
    l.blocks = true;
    l.block = f;
    l.name = name;
    return l;
}

Layout MaskLayout(std::uint32_t bits, std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a,
                  std::string name) {
    Layout l;
    l.bits = bits;
    l.masks[0] = r;
    l.masks[1] = g;
    l.masks[2] = b;
    l.masks[3] = a;
    l.name = std::move(name);
    return l;
}

// Sets l only on a match. The premultiplied variants decode exactly like their plain counterparts;
// only the name tells them apart, and the colours are not divided by alpha.
bool FourCcLayout(std::uint32_t code, Layout& l) {
    struct Code {
        const char* fourCc;
        BlockFormat format;
        const char* name;
    };
    static const Code kCodes[] = {
        {"DXT1", BlockFormat::Bc1, "BC1 (DXT1)"}, {"DXT2", BlockFormat::Bc2, "BC2 (DXT2, premultiplied)"},
        {"DXT3", BlockFormat::Bc2, "BC2 (DXT3)"}, {"DXT4", BlockFormat::Bc3, "BC3 (DXT4, premultiplied)"},
        {"DXT5", BlockFormat::Bc3, "BC3 (DXT5)"}, {"ATI1", BlockFormat::Bc4, "BC4 (ATI1)"},
        {"BC4U", BlockFormat::Bc4, "BC4"},        {"ATI2", BlockFormat::Bc5, "BC5 (ATI2)"},
        {"BC5U", BlockFormat::Bc5, "BC5"},
    };
    for (const Code& c : kCodes) {
        if (FourCc(c.fourCc) == code) {
            l = BlockLayout(c.format, c.name);
            return true;
        }
    }
    return false;
}

// Numbers grouped in one case decode identically, with no colour space conversion. An unlisted
// number leaves l as it was, and DecodeDds refuses it by number.
bool DxgiLayout(std::uint32_t format, Layout& l) {
    switch (format) {
        case 70:
        case 71:
        case 72:
            l = BlockLayout(BlockFormat::Bc1, "BC1");
            return true;
        case 73:
        case 74:
        case 75:
            l = BlockLayout(BlockFormat::Bc2, "BC2");
            return true;
        case 76:
        case 77:
        case 78:
            l = BlockLayout(BlockFormat::Bc3, "BC3");
            return true;
        case 79:
        case 80:
            l = BlockLayout(BlockFormat::Bc4, "BC4");
            return true;
        case 82:
        case 83:
            l = BlockLayout(BlockFormat::Bc5, "BC5");
            return true;
        case 27:
        case 28:
        case 29:
            // Masks apply to the pixel read as a little-endian number, so red in the first byte is
            // 0xFF, while the B8G8R8A8 layouts have red in the third byte, 0xFF0000.
            l = MaskLayout(32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000u, "R8G8B8A8");
            return true;
        case 87:
        case 90:
        case 91:
            l = MaskLayout(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, "B8G8R8A8");
            return true;
        case 88:
        case 92:
        case 93:
            // The zero alpha mask makes DecodeMasked ignore the fourth byte and give full alpha.
            l = MaskLayout(32, 0xFF0000, 0xFF00, 0xFF, 0, "B8G8R8X8");
            return true;
        case 85:
            l = MaskLayout(16, 0xF800, 0x07E0, 0x001F, 0, "B5G6R5");
            return true;
        case 86:
            l = MaskLayout(16, 0x7C00, 0x03E0, 0x001F, 0x8000, "B5G5R5A1");
            return true;
        case 115:
            l = MaskLayout(16, 0x0F00, 0x00F0, 0x000F, 0xF000, "B4G4R4A4");
            return true;
        case 61:
            l = MaskLayout(8, 0xFF, 0, 0, 0, "R8");
            return true;
        case 49:
            l = MaskLayout(16, 0xFF, 0xFF00, 0, 0, "R8G8");
            return true;
        case 65:
            l = MaskLayout(8, 0, 0, 0, 0xFF, "A8");
            return true;
        default:
            return false;
    }
}

// The layout that the pixel format's flags, bit count and masks describe; false when it names none.
bool MaskedLayout(std::uint32_t flags, std::uint32_t bits, const std::uint32_t* masks, Layout& l) {
    // DecodeMasked steps by bits / 8 bytes, so a pixel must fill whole bytes.
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    const bool alpha = (flags & (kAlphaPixels | kAlphaOnly)) != 0;
    std::string kind;
    if (flags & kLuminance) {
        kind = alpha ? "Luminance-alpha" : "Luminance";
    } else if (flags & (kRgb | kYuv)) {
        if (flags & kYuv) return false;
        kind = alpha ? "RGBA" : "RGB";
    } else if (flags & kAlphaOnly) {
        kind = "Alpha";
    } else {
        return false;
    }
    // Masks that the flags do not vouch for are replaced by 0, so stray values in those header
    // fields have no effect. DecodeMasked turns a zero mask into 0 for a colour and 255 for alpha.
    l = MaskLayout(bits, (flags & (kRgb | kLuminance)) ? masks[0] : 0, (flags & kRgb) ? masks[1] : 0,
                   (flags & kRgb) ? masks[2] : 0, alpha ? masks[3] : 0, kind + " " + std::to_string(bits) + "-bit");
    l.luminance = (flags & kLuminance) != 0;
    // The bits a pixel does not have: for 16 bits, everything from bit 16 up, so a mask of 0x10000
    // is refused. 32-bit masks cannot exceed a 32-bit pixel. By now l is overwritten even if the
    // result is false.
    const std::uint64_t room = bits == 32 ? 0 : ~std::uint64_t{0} << bits;
    for (int k = 0; k < 4; ++k)
        if (l.masks[k] & room) return false;  // a mask wider than the pixel
    return true;
}

std::string Size(std::uint64_t w, std::uint64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Reads the blocks left to right, then top to bottom; dst must hold w * h * 4 bytes.
void DecodeBlocks(const Layout& l, const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint8_t* dst) {
    const std::uint32_t across = (w + 3) / 4, down = (h + 3) / 4;
    const int bytes = BlockBytes(l.block);
    std::uint8_t block[64];
    for (std::uint32_t by = 0; by < down; ++by) {
        for (std::uint32_t bx = 0; bx < across; ++bx, src += bytes) {
            DecodeBlock(l.block, src, block);
            // Edge blocks are decoded whole, but only the part inside the picture is copied. With
            // w = 5 the second block across gives min(4, 5 - 4) = 1 column; copying four would run
            // into the next row or past the end.
            const std::uint32_t rows = std::min(4u, h - 4 * by), cols = std::min(4u, w - 4 * bx);
            for (std::uint32_t y = 0; y < rows; ++y) {
                std::uint8_t* row = dst + ((std::size_t{4} * by + y) * w + 4 * bx) * 4;
                std::copy_n(block + 16 * y, 4 * cols, row);
            }
        }
    }
}

void DecodeMasked(const Layout& l, const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::uint8_t* dst) {
    int shift[4];
    std::uint32_t top[4];
    // Splits each mask into its shift and its largest value: 0x07E0 gives shift 5 and top 63.
    for (int k = 0; k < 4; ++k) {
        shift[k] = l.masks[k] ? std::countr_zero(l.masks[k]) : 0;
        top[k] = l.masks[k] >> shift[k];
    }
    const std::uint32_t step = l.bits / 8;
    const std::size_t pixels = std::size_t{w} * h;
    for (std::size_t i = 0; i < pixels; ++i, src += step, dst += 4) {
        std::uint32_t p = 0;
        // Joining single bytes, lowest first, also handles 24-bit pixels and needs no alignment of
        // src.
        for (std::uint32_t b = 0; b < step; ++b) p |= static_cast<std::uint32_t>(src[b]) << (8 * b);
        std::uint8_t c[4];
        for (int k = 0; k < 4; ++k) {
            if (top[k] == 0) {
                c[k] = k == 3 ? 255 : 0;
                continue;
            }
            const std::uint64_t v = (p & l.masks[k]) >> shift[k];
            // Scales to 0..255, rounded to nearest: a 5-bit 16 gives (16 * 255 + 15) / 31 = 132. v
            // cannot exceed top, so the result fits a byte; v has 64 bits because a channel as
            // wide as 32 bits would overflow when multiplied by 255.
            c[k] = static_cast<std::uint8_t>((v * 255 + top[k] / 2) / top[k]);
        }
        if (l.luminance) c[1] = c[2] = c[0];
        std::copy_n(c, 4, dst);
    }
}

}  // namespace

// On failure problem says why and out is left untouched; on success problem is not written.
bool DecodeDds(std::span<const std::uint8_t> file, Picture& out, Refusal& problem) {
    if (file.size() < 4 || Le32(file, 0) != FourCc("DDS ")) {
        problem = Refusal(RefusalCause::NotDds);
        return false;
    }
    // The header fields are read at fixed offsets below 128, so this check has to come before
    // them.
    if (file.size() < kHeaderEnd) {
        problem = Refusal(RefusalCause::DamagedHeader,
                          std::to_string(file.size()) + " bytes, the header needs " + std::to_string(kHeaderEnd));
        return false;
    }
    const std::uint32_t flags = Le32(file, 8), height = Le32(file, 12), width = Le32(file, 16);
    const std::uint32_t depthField = Le32(file, 24), mipField = Le32(file, 28);
    const std::uint32_t pfFlags = Le32(file, 80), fourCc = Le32(file, 84), bits = Le32(file, 88);
    const std::uint32_t masks[4] = {Le32(file, 92), Le32(file, 96), Le32(file, 100), Le32(file, 104)};
    const std::uint32_t caps2 = Le32(file, 112);
    if (Le32(file, 4) != 124 || Le32(file, 76) != 32) {
        problem = Refusal(RefusalCause::DamagedHeader, "the header and pixel format sizes are not 124 and 32");
        return false;
    }
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
        problem = Refusal(RefusalCause::DamagedHeader, "a size of " + Size(width, height));
        return false;
    }

    Layout layout;
    std::size_t dataStart = kHeaderEnd;
    std::uint64_t layers = 1;
    // Without the DX10 header both marks are needed before the depth field is believed; with it,
    // its dimension field decides instead.
    bool volume = (caps2 & kVolume) != 0 && (flags & kDepthFlag) != 0;
    // DX10 names no format but announces 20 more header bytes. It is tested before the FourCC
    // table, which does not list it and would refuse the file.
    if ((pfFlags & kFourCcFlag) && fourCc == FourCc("DX10")) {
        if (file.size() < kDx10End) {
            problem = Refusal(RefusalCause::DamagedHeader, "the DX10 header is cut short");
            return false;
        }
        const std::uint32_t dxgi = Le32(file, 128), dimension = Le32(file, 132), misc = Le32(file, 136);
        const std::uint32_t arraySize = Le32(file, 140);
        if (!DxgiLayout(dxgi, layout)) {
            problem = Refusal(RefusalCause::Unsupported, "DXGI format " + std::to_string(dxgi));
            return false;
        }
        if (arraySize == 0 || arraySize > kMaxLayers) {
            problem = Refusal(RefusalCause::DamagedHeader, "an array of " + std::to_string(arraySize) + " textures");
            return false;
        }
        layers = arraySize * ((misc & 0x4) ? 6u : 1u);
        volume = dimension == 4;
        dataStart = kDx10End;
    } else if (pfFlags & kFourCcFlag) {
        if (!FourCcLayout(fourCc, layout)) {
            std::string code;
            // The code's first character is in its lowest byte. Unprintable bytes are shown as '?'
            // to keep the message readable.
            for (int s = 0; s < 32; s += 8) {
                const char c = static_cast<char>(fourCc >> s);
                code += c >= 0x20 && c < 0x7F ? c : '?';
            }
            problem = Refusal(RefusalCause::Unsupported, "\"" + code + "\"");
            return false;
        }
    } else if (!MaskedLayout(pfFlags, bits, masks, layout)) {
        problem = Refusal(RefusalCause::Unsupported,
                          "a pixel format of " + std::to_string(bits) + " bits with flags " + std::to_string(pfFlags));
        return false;
    }
    if (!volume && (caps2 & kCubeMap))
        layers *= static_cast<std::uint64_t>(std::max(1, std::popcount(caps2 & kCubeFaces)));

    const std::uint32_t depth = volume ? std::max(1u, depthField) : 1;
    if (depth > kMaxDepth) {
        problem = Refusal(RefusalCause::DamagedHeader, "a depth of " + std::to_string(depth));
        return false;
    }
    // Halving down to 1 gives as many levels as the longer side has bits: 256 gives 9, and 5 gives
    // 3 (5, 2, 1).
    const std::uint32_t possibleLevels = static_cast<std::uint32_t>(std::bit_width(std::max(width, height)));
    const std::uint32_t mips = (flags & kMipMapCountFlag) && mipField > 0 ? mipField : 1;
    // With sides up to 65536 this allows at most 17 levels, which also keeps the shifts by i below
    // under 32.
    if (mips > possibleLevels) {
        problem = Refusal(RefusalCause::DamagedHeader, std::to_string(mips) + " mip levels for " + Size(width, height));
        return false;
    }

    // Every level of every layer must be present, not only the one decoded.
    std::uint64_t chain = 0, offset = 0;
    // The value mips, one past the last level, stands for "none fits yet".
    std::uint32_t level = mips;
    for (std::uint32_t i = 0; i < mips; ++i) {
        const std::uint64_t w = std::max(1u, width >> i), h = std::max(1u, height >> i);
        // Levels shrink as i grows, so the first that fits is the largest. Its offset is the size
        // of the levels before it, taken before its own bytes are added.
        if (level == mips && w * h <= kMaxPixels) {
            level = i;
            offset = chain;
        }
        // Depth halves along with the sides, so a volume 8 deep has 8, 4, 2, then 1 slices. A
        // level's slices are counted together, and the offset therefore points at its first slice,
        // the one decoded.
        chain += LevelBytes(layout, w, h) * std::max(1u, depth >> i);
    }
    // The earlier size checks guarantee that the file reaches dataStart, so the subtraction cannot
    // wrap around.
    const std::uint64_t needed = chain * layers, present = file.size() - dataStart;
    // Extra bytes after the last layer are accepted.
    if (needed > present) {
        problem = Refusal(RefusalCause::PixelsCutShort, Size(width, height) + " " + layout.name + " needs " +
                                                            std::to_string(needed) + " bytes, " +
                                                            std::to_string(present) + " are present");
        return false;
    }
    // Reached when even the smallest stored level is over the limit, as with a huge texture
    // without mip levels. Coming after the size check, it leaves a truncated file to be reported
    // as cut short.
    if (level == mips) {
        problem =
            Refusal(RefusalCause::TooLarge, Size(width, height) + " pixels, more than " + std::to_string(kMaxPixels));
        return false;
    }

    const std::uint32_t w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    // Nothing below refuses the file, so the caller's picture is replaced only once the input has
    // passed the checks.
    out = Picture{};
    out.rgba.resize(std::size_t{w} * h * 4);
    // The first layer starts at dataStart, so the offset within one chain is enough to find the
    // level.
    const std::uint8_t* src = file.data() + dataStart + offset;
    if (layout.blocks)
        DecodeBlocks(layout, src, w, h, out.rgba.data());
    else
        DecodeMasked(layout, src, w, h, out.rgba.data());
    // These are the sizes of the decoded level; fullWidth and fullHeight keep those of the header,
    // and they differ when level is not 0.
    out.width = static_cast<std::int32_t>(w);
    out.height = static_cast<std::int32_t>(h);
    out.format = layout.name;
    out.mipCount = static_cast<std::int32_t>(mips);
    out.level = static_cast<std::int32_t>(level);
    out.fullWidth = static_cast<std::int32_t>(width);
    out.fullHeight = static_cast<std::int32_t>(height);
    return true;
}

}  // namespace qm::preview
