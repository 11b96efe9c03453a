/*
 * Decodes a single 4x4 block of a BC1 to BC5 texture into 16 RGBA8 pixels. DecodeBlock splits the
 * block into its 8-byte halves and sends each to DecodeColour, DecodeValues or its own 4-bit alpha
 * loop. The helpers write straight into the caller's buffer, so the order of the passes matters
 * where two of them touch the same channel.
 */
#include "preview/Blocks.h"

namespace qm::preview {

namespace {

std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Repeating the top bits in the low ones stretches the range to exactly 0..255: 31 gives 248 | 7 =
// 255, and 16 gives 128 | 4 = 132.
void Expand565(std::uint16_t c, int* rgb) {
    const int r = c >> 11, g = (c >> 5) & 0x3F, b = c & 0x1F;
    rgb[0] = (r << 3) | (r >> 2);
    rgb[1] = (g << 2) | (g >> 4);
    rgb[2] = (b << 3) | (b >> 2);
}

// Colour endpoints and two-bit indices; BC1 alone has the three-colour mode (c0 <= c1) whose fourth
// colour is transparent black.
void DecodeColour(const std::uint8_t* block, bool threeColourMode, std::uint8_t* rgba) {
    const std::uint16_t c0 = Word(block), c1 = Word(block + 2);
    int palette[4][4];
    Expand565(c0, palette[0]);
    Expand565(c1, palette[1]);
    const bool three = threeColourMode && c0 <= c1;
    for (int k = 0; k < 3; ++k) {
        const int a = palette[0][k], b = palette[1][k];
        if (three) {
            palette[2][k] = (a + b) / 2;
            palette[3][k] = 0;
        } else {
            palette[2][k] = (2 * a + b) / 3;
            palette[3][k] = (a + 2 * b) / 3;
        }
    }
    palette[0][3] = palette[1][3] = palette[2][3] = 255;
    palette[3][3] = three ? 0 : 255;
    for (int i = 0; i < 16; ++i) {
        // Each index byte holds one row, with the leftmost pixel in the lowest two bits.
        const int index = (block[4 + i / 4] >> (2 * (i % 4))) & 3;
        for (int k = 0; k < 4; ++k) rgba[4 * i + k] = static_cast<std::uint8_t>(palette[index][k]);
    }
}

// Two endpoints and three-bit indices: eight interpolated values when a0 > a1, else six with 0 and 255.
void DecodeValues(const std::uint8_t* block, std::uint8_t* out, int stride) {
    const int a0 = block[0], a1 = block[1];
    int values[8] = {a0, a1};
    if (a0 > a1) {
        // With a0 = 200 and a1 = 60, i = 1 gives (6 * 200 + 60) / 7 = 180, stored at index 2.
        for (int i = 1; i < 7; ++i) values[1 + i] = ((7 - i) * a0 + i * a1) / 7;
    } else {
        for (int i = 1; i < 5; ++i) values[1 + i] = ((5 - i) * a0 + i * a1) / 5;
        values[6] = 0;
        values[7] = 255;
    }
    // Indices cross byte borders (pixel 2 takes bits 6 to 8), so the six bytes are first joined,
    // lowest first.
    std::uint64_t bits = 0;
    for (int i = 0; i < 6; ++i) bits |= static_cast<std::uint64_t>(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i) out[stride * i] = static_cast<std::uint8_t>(values[(bits >> (3 * i)) & 7]);
}

}  // namespace

int BlockBytes(BlockFormat format) { return format == BlockFormat::Bc1 || format == BlockFormat::Bc4 ? 8 : 16; }

void DecodeBlock(BlockFormat format, const std::uint8_t* block, std::uint8_t* rgba) {
    switch (format) {
        case BlockFormat::Bc1:
            DecodeColour(block, true, rgba);
            break;
        case BlockFormat::Bc2:
            // Alpha comes first in the block but is decoded second, because DecodeColour also
            // writes alpha, as 255. The same holds for BC3.
            DecodeColour(block + 8, false, rgba);
            for (int i = 0; i < 16; ++i) {
                const int a = (block[i / 2] >> (4 * (i % 2))) & 0xF;
                // 17 maps 0..15 onto 0..255 exactly.
                rgba[4 * i + 3] = static_cast<std::uint8_t>(a * 17);
            }
            break;
        case BlockFormat::Bc3:
            DecodeColour(block + 8, false, rgba);
            DecodeValues(block, rgba + 3, 4);
            break;
        case BlockFormat::Bc4:
            DecodeValues(block, rgba, 4);
            for (int i = 0; i < 16; ++i) {
                rgba[4 * i + 1] = rgba[4 * i + 2] = rgba[4 * i];
                rgba[4 * i + 3] = 255;
            }
            break;
        case BlockFormat::Bc5:
            DecodeValues(block, rgba, 4);
            DecodeValues(block + 8, rgba + 1, 4);
            for (int i = 0; i < 16; ++i) {
                rgba[4 * i + 2] = 0;
                rgba[4 * i + 3] = 255;
            }
            break;
    }
}

}  // namespace qm::preview
