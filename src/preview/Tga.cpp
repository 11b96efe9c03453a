/*
 * Decodes a TGA image held in memory to RGBA8 with the top row first. The header checks run in
 * order, and the first that fails sets the problem and ends the call. They also establish the
 * sizes that the later pointer reads and the pixel buffer rely on, so they must stay ahead of
 * both. Plain and run-length data then share one path: the pixel lambda converts a stored pixel,
 * through Colour unless it is greyscale, and place gives its position in the result. The output
 * picture is assigned only after the last pixel succeeds, so a refusal leaves it as it was.
 */
#include <algorithm>
#include <cstdint>
#include <string>

#include "preview/LittleEndian.h"
#include "preview/Refusal.h"
#include "preview/Texture.h"

namespace qm::preview {

namespace {

constexpr std::size_t kHeader = 18;

// One stored colour (BGR order, 15 to 32 bits) as RGBA. A 16-bit colour keeps its top bit as alpha only
// when the header says the image has an alpha bit.
void Colour(const std::uint8_t* p, int bits, bool alphaBit, std::uint8_t* rgba) {
    if (bits == 15 || bits == 16) {
        const int v = p[0] | p[1] << 8;
        const int r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
        // Repeating the top bits in the low ones spreads 0 to 31 over the full 0 to 255: 31 gives
        // 248 | 7 = 255 and 16 gives 128 | 4 = 132. A shift alone would stop at 248.
        rgba[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
        rgba[1] = static_cast<std::uint8_t>((g << 3) | (g >> 2));
        rgba[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
        // Transparent only for a 16-bit colour with its top bit clear in an image that declares
        // alpha; 15-bit colours are opaque whatever that bit holds.
        rgba[3] = bits == 16 && alphaBit && !(v & 0x8000) ? 0 : 255;
        return;
    }
    rgba[0] = p[2];
    rgba[1] = p[1];
    rgba[2] = p[0];
    rgba[3] = bits == 32 ? p[3] : 255;
}

}  // namespace

bool DecodeTga(std::span<const std::uint8_t> file, Picture& out, Refusal& problem) {
    // Every fixed offset read below, up to file[17], depends on this test.
    if (file.size() < kHeader) {
        problem = Refusal(RefusalCause::NotTga);
        return false;
    }
    const std::uint8_t idLength = file[0], mapType = file[1], type = file[2];
    const std::uint16_t mapFirst = Le16(file, 3), mapLength = Le16(file, 5);
    const std::uint8_t mapBits = file[7];
    const std::uint16_t width = Le16(file, 12), height = Le16(file, 14);
    const std::uint8_t bits = file[16], descriptor = file[17];
    const bool rle = type >= 9;
    // Type 10 becomes kind 2 with run lengths. Types 0 and 8 keep their value and, like those from
    // 12 up, fail the range test below.
    const int kind = rle ? type - 8 : type;  // 1 colour-mapped, 2 true-colour, 3 greyscale
    // The format has no signature at its start, so values outside these ranges are taken as a sign
    // of another format rather than of damage.
    if (kind < 1 || kind > 3 || mapType > 1 || (descriptor & 0xC0) != 0) {
        problem = Refusal(RefusalCause::NotTga);
        return false;
    }
    const bool mapped = kind == 1;
    if (mapped && mapType != 1) {
        problem = Refusal(RefusalCause::DamagedHeader, "a colour-mapped image without a colour map");
        return false;
    }
    if ((mapped && bits != 8 && bits != 16) || (kind == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32) ||
        (kind == 3 && bits != 8 && bits != 16)) {
        problem = Refusal(RefusalCause::Unsupported,
                          std::to_string(bits) + "-bit pixels of image type " + std::to_string(type));
        return false;
    }
    // Checked for any image that carries a map, even a true-colour one, because the entry size is
    // needed to find where the pixels begin.
    if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) {
        problem = Refusal(RefusalCause::DamagedHeader, std::to_string(mapBits) + "-bit colour map entries");
        return false;
    }
    // A zero width would make place divide by zero, and a zero height would make its row
    // calculation wrap.
    if (width == 0 || height == 0) {
        problem =
            Refusal(RefusalCause::DamagedHeader, "a size of " + std::to_string(width) + "x" + std::to_string(height));
        return false;
    }
    // Entry sizes round up to whole bytes: 15 bits take 2, and 256 entries of 24 bits take 768,
    // which with no ID field puts the pixels at 18 + 768 = 786.
    const std::size_t mapBytes = mapType == 1 ? std::size_t{mapLength} * ((mapBits + 7u) / 8u) : 0;
    const std::size_t dataStart = kHeader + idLength + mapBytes;
    // Must precede the checks below, whose file.size() - dataStart would otherwise wrap to a huge
    // number.
    if (dataStart > file.size()) {
        problem = Refusal(RefusalCause::DamagedHeader, "the colour map runs past the end of the file");
        return false;
    }
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::size_t step = (bits + 7u) / 8u;
    if (!rle && pixels * step > file.size() - dataStart) {
        problem = Refusal(RefusalCause::PixelsCutShort, std::to_string(width) + "x" + std::to_string(height) +
                                                            " needs " + std::to_string(pixels * step) + " bytes, " +
                                                            std::to_string(file.size() - dataStart) + " are present");
        return false;
    }
    // An RLE packet of one byte holds at most 128 pixels: fewer bytes than that bound cannot fill the image.
    if (rle && pixels > (file.size() - dataStart) * 128) {
        problem = Refusal(RefusalCause::PixelsCutShort, std::to_string(width) + "x" + std::to_string(height) +
                                                            " cannot be held in " +
                                                            std::to_string(file.size() - dataStart) + " bytes");
        return false;
    }
    // Tested before the buffer is allocated, which keeps it within 64 MiB. Exactly 4096x4096 is
    // still accepted.
    if (pixels > kMaxPixels) {
        problem = Refusal(RefusalCause::TooLarge, std::to_string(width) + "x" + std::to_string(height) +
                                                      " pixels, more than " + std::to_string(kMaxPixels));
        return false;
    }

    const std::uint8_t* map = file.data() + kHeader + idLength;
    const std::size_t mapStep = (mapBits + 7u) / 8u;
    const bool alphaBit = (descriptor & 0x0F) != 0;
    // A stored pixel as RGBA; false for an index outside the colour map.
    auto pixel = [&](const std::uint8_t* p, std::uint8_t* rgba) {
        if (mapped) {
            // Stored indices count from mapFirst: with mapFirst 16, a stored 20 picks entry 4, and
            // a stored 10 gives -6 and is refused. The signed type is what makes the second case
            // visible.
            const int index = (bits == 8 ? p[0] : p[0] | p[1] << 8) - mapFirst;
            if (index < 0 || index >= mapLength) return false;
            // Passing true makes the top bit of a 16-bit map entry count as alpha whatever the
            // descriptor says.
            Colour(map + static_cast<std::size_t>(index) * mapStep, mapBits, true, rgba);
        } else if (kind == 3) {
            rgba[0] = rgba[1] = rgba[2] = p[0];
            rgba[3] = bits == 16 ? p[1] : 255;
        } else {
            Colour(p, bits, alphaBit, rgba);
        }
        return true;
    };

    // Each stored pixel goes straight to its place, which the origin bits give.
    const bool rightToLeft = (descriptor & 0x10) != 0, topDown = (descriptor & 0x20) != 0;
    std::vector<std::uint8_t> rgba(pixels * 4);
    const auto place = [&](std::uint64_t i) {
        const std::uint64_t y = i / width, x = i % width;
        // Rows are stored bottom up unless topDown is set. In a 4x3 image with both origin bits
        // clear, pixel 0 goes to row 2, column 0, which is byte 32.
        const std::uint64_t row = topDown ? y : height - 1u - y, col = rightToLeft ? width - 1u - x : x;
        return &rgba[(row * width + col) * 4];
    };
    const std::uint8_t* src = file.data() + dataStart;
    const std::uint8_t* end = file.data() + file.size();
    bool good = true;
    if (!rle) {
        // No bounds test is needed per pixel: the size check above covered pixels * step bytes.
        for (std::uint64_t i = 0; i < pixels && good; ++i) good = pixel(src + i * step, place(i));
    } else {
        for (std::uint64_t i = 0; i < pixels && good;) {
            if (src >= end) {
                problem =
                    Refusal(RefusalCause::PixelsCutShort, "the run-length data stops at pixel " + std::to_string(i) +
                                                              " of " + std::to_string(pixels));
                return false;
            }
            const std::uint8_t head = *src++;
            // The low seven bits hold the count less one, so 0x83 is a run of 4 and 0x03 is 4
            // separate pixels. The cap cuts a last packet that promises more than the image has
            // left, which keeps place inside the buffer. Packets may cross row ends, since i
            // counts through the whole image.
            const std::uint64_t count = std::min<std::uint64_t>((head & 0x7Fu) + 1u, pixels - i);
            const bool run = (head & 0x80) != 0;
            // A run stores its pixel once: at 24 bits, 0x83 is followed by 3 bytes and 0x03 by 12.
            // The test below must come before the pixels are read.
            const std::size_t needed = run ? step : count * step;
            if (static_cast<std::size_t>(end - src) < needed) {
                problem =
                    Refusal(RefusalCause::PixelsCutShort, "the run-length data stops at pixel " + std::to_string(i) +
                                                              " of " + std::to_string(pixels));
                return false;
            }
            // This loop also advances i, so the outer loop has no step of its own.
            for (std::uint64_t k = 0; k < count && good; ++k, ++i) good = pixel(run ? src : src + k * step, place(i));
            src += needed;
        }
    }
    // Only a colour index can clear good, so one text serves both the plain and the run-length
    // loop.
    if (!good) {
        problem = Refusal(RefusalCause::DamagedData, "a colour index outside the colour map");
        return false;
    }

    // Starting from a fresh Picture clears what an earlier decode left and gives the defaults of
    // one mip level and level 0.
    out = Picture{};
    out.rgba = std::move(rgba);
    out.width = out.fullWidth = width;
    out.height = out.fullHeight = height;
    out.format = std::string("TGA ") + (rle ? "RLE " : "") +
                 (mapped      ? "colour-mapped "
                  : kind == 3 ? "greyscale "
                              : "") +
                 std::to_string(bits) + "-bit";
    return true;
}

}  // namespace qm::preview
