/*
 * Builds image and sound files in memory as byte vectors, writing every header field by hand with
 * the low byte first. A picture comes from TestPattern or the caller. MakeDds shrinks it step by
 * step with HalfSize, then packs 4x4 blocks through EncodeBc1 and EncodeBc3 or writes plain
 * pixels, while MakeTga reorders, indexes or run-length packs the same RGBA data. Samples from
 * Tone can go into MakeWav as one channel. Nothing is kept between calls, and an image's pixel
 * vector must hold width * height * 4 bytes.
 */
#include "support/Assets.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

namespace qm::testing {

namespace {

// Low byte first, whatever the host's byte order. Bits above the low 16 are dropped, so a TGA
// width of 65537 would be stored as 1.
void Put16(Bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// Copies exactly four characters and no terminator, so shorter tags need padding, as in "DDS ".
void PutFourCc(Bytes& out, const char* c) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(c[i]));
}

// Keeps the top 5, 6 and 5 bits of red, green and blue, red highest. The low bits are cut off, not
// rounded.
std::uint16_t To565(const std::uint8_t* c) {
    return static_cast<std::uint16_t>((c[0] >> 3) << 11 | (c[1] >> 2) << 5 | (c[2] >> 3));
}
// Repeats each channel's high bits in its low bits so that the full range survives: 31 becomes 248
// | 7 = 255, where a plain shift would stop at 248.
void From565(std::uint16_t v, int* c) {
    const int r = v >> 11, g = (v >> 5) & 63, b = v & 31;
    c[0] = r << 3 | r >> 2;
    c[1] = g << 2 | g >> 4;
    c[2] = b << 3 | b >> 2;
}

}  // namespace

Rgba TestPattern(int width, int height, bool withAlpha) {
    Rgba image{width, height, Bytes(static_cast<std::size_t>(width) * height * 4)};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &image.pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            // Grid lines fall on every eighth column and row from 0, which gives block encoders
            // sharp edges as well as smooth gradients.
            const bool grid = x % 8 == 0 || y % 8 == 0;
            // The divisor is at least 1, so a one-pixel-wide image doesn't divide by zero. Off the
            // grid, red climbs from about 40 to 220 across the row while blue falls from 150 to
            // 50.
            p[0] = static_cast<std::uint8_t>(grid ? 230 : 40 + 180 * x / std::max(1, width - 1));
            p[1] = static_cast<std::uint8_t>(grid ? 220 : 70 + 150 * y / std::max(1, height - 1));
            p[2] = static_cast<std::uint8_t>(grid ? 200 : 150 - 100 * x / std::max(1, width - 1));
            // Row 0 is fully opaque and the last row fully transparent; a single-row image stays
            // opaque.
            p[3] = static_cast<std::uint8_t>(withAlpha ? 255 - 255 * y / std::max(1, height - 1) : 255);
        }
    }
    return image;
}

// Sizes round down but never below 1: 5x1 becomes 2x1, and the fifth column is then not sampled.
// The source must have at least one pixel.
Rgba HalfSize(const Rgba& image) {
    Rgba half{std::max(1, image.width / 2), std::max(1, image.height / 2), {}};
    half.pixels.resize(static_cast<std::size_t>(half.width) * half.height * 4);
    for (int y = 0; y < half.height; ++y) {
        for (int x = 0; x < half.width; ++x) {
            for (int k = 0; k < 4; ++k) {
                int sum = 0, n = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        // Clamping matters once one side has reached 1: for a 1x2 source both dx
                        // steps read column 0, so each pixel counts twice and the mean stays
                        // right.
                        const int sx = std::min(image.width - 1, 2 * x + dx),
                                  sy = std::min(image.height - 1, 2 * y + dy);
                        sum += image.pixels[(static_cast<std::size_t>(sy) * image.width + sx) * 4 + k];
                        ++n;
                    }
                }
                half.pixels[(static_cast<std::size_t>(y) * half.width + x) * 4 + k] =
                    static_cast<std::uint8_t>(sum / n);
            }
        }
    }
    return half;
}

void EncodeBc1(const std::uint8_t* rgba, std::uint8_t* block) {
    // The bounds start inverted, so the first pixel sets both. They are taken per channel, so an
    // endpoint may be a colour that no pixel in the block has.
    std::uint8_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::min(lo[k], rgba[4 * i + k]);
            hi[k] = std::max(hi[k], rgba[4 * i + k]);
        }
    }
    // A decoder picks four-colour mode only when c0 is greater than c1, so the upper bound must
    // come first.
    std::uint16_t c0 = To565(hi), c1 = To565(lo);
    if (c0 < c1) std::swap(c0, c1);
    int palette[4][3];
    // The palette is built from the endpoints after their trip through 565, as a decoder sees
    // them, so the index search measures the real error.
    From565(c0, palette[0]);
    From565(c1, palette[1]);
    for (int k = 0; k < 3; ++k) {
        // Index 2 lies nearer c0 and index 3 nearer c1. For a black and white block the palette is
        // 255, 0, 170, 85 in each channel.
        palette[2][k] = (2 * palette[0][k] + palette[1][k]) / 3;
        palette[3][k] = (palette[0][k] + 2 * palette[1][k]) / 3;
    }
    block[0] = static_cast<std::uint8_t>(c0);
    block[1] = static_cast<std::uint8_t>(c0 >> 8);
    block[2] = static_cast<std::uint8_t>(c1);
    block[3] = static_cast<std::uint8_t>(c1 >> 8);
    // One byte for each row, two bits for each pixel, with the leftmost pixel in the lowest bits.
    // Indices 0, 1, 2, 3 from left to right give 0xE4.
    for (int row = 0; row < 4; ++row) {
        std::uint8_t bits = 0;
        for (int col = 0; col < 4; ++col) {
            const std::uint8_t* p = rgba + 4 * (4 * row + col);
            int best = 0, bestDistance = 1 << 30;
            // Equal endpoints would select BC1's three-colour mode: index 0 alone keeps four colours.
            for (int c = 0; c < (c0 == c1 ? 1 : 4); ++c) {
                int d = 0;
                for (int k = 0; k < 3; ++k) d += (p[k] - palette[c][k]) * (p[k] - palette[c][k]);
                // A strict comparison lets the lowest index win a tie.
                if (d < bestDistance) {
                    bestDistance = d;
                    best = c;
                }
            }
            bits = static_cast<std::uint8_t>(bits | best << (2 * col));
        }
        block[4 + row] = bits;
    }
}

void EncodeBc3(const std::uint8_t* rgba, std::uint8_t* block) {
    // The larger alpha goes first because a0 > a1 is what selects the eight-value mode; the other
    // order would give six values plus fixed 0 and 255.
    std::uint8_t a0 = 0, a1 = 255;
    for (int i = 0; i < 16; ++i) {
        a0 = std::max(a0, rgba[4 * i + 3]);
        a1 = std::min(a1, rgba[4 * i + 3]);
    }
    int values[8] = {a0, a1};
    // Indices 0 and 1 are the endpoints and 2 to 7 step from a0 towards a1. With 255 and 0 the
    // steps are 218, 182, 145, 109, 72 and 36.
    for (int i = 1; i < 7; ++i) values[1 + i] = ((7 - i) * a0 + i * a1) / 7;
    std::uint64_t bits = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 0;
        // With equal alphas only index 0 is used, which means a0 in either alpha mode.
        for (int c = 1; c < (a0 == a1 ? 1 : 8); ++c)
            if (std::abs(rgba[4 * i + 3] - values[c]) < std::abs(rgba[4 * i + 3] - values[best])) best = c;
        // Sixteen 3-bit indices fill 48 bits, pixel 0 lowest, and are written below as six bytes,
        // low byte first.
        bits |= static_cast<std::uint64_t>(best) << (3 * i);
    }
    block[0] = a0;
    block[1] = a1;
    for (int i = 0; i < 6; ++i) block[2 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    EncodeBc1(rgba, block + 8);
}

Bytes MakeDds(const Rgba& image, DdsLayout layout, bool mipmaps) {
    // Level 0 is the image itself. Each further level is made from the one before it, so a 16x4
    // image gives 8x2, 4x1, 2x1 and 1x1, five levels in all.
    std::vector<Rgba> levels{image};
    while (mipmaps && (levels.back().width > 1 || levels.back().height > 1)) levels.push_back(HalfSize(levels.back()));
    const bool blocks = layout == DdsLayout::Bc1 || layout == DdsLayout::Bc3;
    const std::uint32_t bits = layout == DdsLayout::Bgra32 ? 32 : layout == DdsLayout::Bgr24 ? 24 : 8;
    Bytes out;
    PutFourCc(out, "DDS ");
    // The size of the header after the magic, so pixel data starts at byte 128. Each field below
    // must keep its place and width, including the zero ones.
    Put32(out, 124);
    // caps, height, width, pixel format, mipmap count (when there are mipmaps), pitch or linear size
    Put32(out, 0x1 | 0x2 | 0x4 | 0x1000 | (mipmaps ? 0x20000u : 0u) | (blocks ? 0x80000u : 0x8u));
    Put32(out, static_cast<std::uint32_t>(image.height));
    Put32(out, static_cast<std::uint32_t>(image.width));
    const std::uint32_t blockBytes = layout == DdsLayout::Bc1 ? 8 : 16;
    // Compressed layouts state the byte size of the top level, with partial blocks rounded up:
    // 10x6 in BC1 is 3 * 2 blocks of 8 bytes, 48. The others state the bytes in one row, without
    // padding.
    Put32(out, blocks ? static_cast<std::uint32_t>((image.width + 3) / 4 * ((image.height + 3) / 4)) * blockBytes
                      : static_cast<std::uint32_t>(image.width) * bits / 8);
    Put32(out, 0);
    Put32(out, mipmaps ? static_cast<std::uint32_t>(levels.size()) : 0);
    for (int i = 0; i < 11; ++i) Put32(out, 0);
    Put32(out, 32);
    switch (layout) {
        case DdsLayout::Bc1:
        case DdsLayout::Bc3:
            Put32(out, 0x4);
            PutFourCc(out, layout == DdsLayout::Bc1 ? "DXT1" : "DXT5");
            // Bit count and the four channel masks stay zero, since the four-character code alone
            // names the format.
            for (int i = 0; i < 5; ++i) Put32(out, 0);
            break;
        case DdsLayout::Bgra32:
        case DdsLayout::Bgr24:
            // 0x40 marks RGB data and 0x1 adds a valid alpha mask, so the 24-bit layout leaves out
            // the latter and writes a zero alpha mask.
            Put32(out, layout == DdsLayout::Bgra32 ? 0x41 : 0x40);
            Put32(out, 0);
            Put32(out, bits);
            for (std::uint32_t m : {0xFF0000u, 0xFF00u, 0xFFu}) Put32(out, m);
            Put32(out, layout == DdsLayout::Bgra32 ? 0xFF000000u : 0u);
            break;
        case DdsLayout::Luminance8:
            Put32(out, 0x20000);
            Put32(out, 0);
            Put32(out, 8);
            for (std::uint32_t m : {0xFFu, 0u, 0u, 0u}) Put32(out, m);
            break;
    }
    // Marks a texture; with mipmaps the complex and mipmap bits are added, in step with the level
    // count above.
    Put32(out, 0x1000 | (mipmaps ? 0x400008u : 0u));
    for (int i = 0; i < 4; ++i) Put32(out, 0);

    for (const Rgba& level : levels) {
        const auto at = [&](int x, int y) {
            // Blocks may reach past the edge of a level. Clamping repeats the last column and row,
            // so a 2-pixel-wide level fills a block with columns 0, 1, 1, 1.
            x = std::min(x, level.width - 1);
            y = std::min(y, level.height - 1);
            return &level.pixels[(static_cast<std::size_t>(y) * level.width + x) * 4];
        };
        if (blocks) {
            for (int by = 0; by < level.height; by += 4) {
                for (int bx = 0; bx < level.width; bx += 4) {
                    std::uint8_t rgba[64], block[16];
                    for (int i = 0; i < 16; ++i) std::copy_n(at(bx + i % 4, by + i / 4), 4, rgba + 4 * i);
                    if (layout == DdsLayout::Bc1)
                        EncodeBc1(rgba, block);
                    else
                        EncodeBc3(rgba, block);
                    out.insert(out.end(), block, block + blockBytes);
                }
            }
            continue;
        }
        for (int y = 0; y < level.height; ++y) {
            for (int x = 0; x < level.width; ++x) {
                const std::uint8_t* p = at(x, y);
                if (layout == DdsLayout::Luminance8) {
                    // Green alone stands for the grey value; no weighted mix of the channels is
                    // made.
                    out.push_back(p[1]);
                    continue;
                }
                // Blue comes first in memory, which matches the red mask 0xFF0000 when the pixel
                // is read as a little-endian number.
                out.insert(out.end(), {p[2], p[1], p[0]});
                if (layout == DdsLayout::Bgra32) out.push_back(p[3]);
            }
        }
    }
    return out;
}

Bytes MakeTga(const Rgba& image, const TgaOptions& o) {
    const auto pixel = [&](int x, int y) { return &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4]; };
    std::map<std::uint32_t, std::uint8_t> indexOf;
    Bytes map;
    if (o.palette) {
        // Colours get indices in the order they first appear, and alpha is ignored. The loop ends
        // at 256 entries, so an index always fits one byte.
        for (std::size_t i = 0; i < image.pixels.size() && indexOf.size() < 256; i += 4) {
            const std::uint8_t* p = &image.pixels[i];
            const std::uint32_t key = static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
            if (indexOf.emplace(key, static_cast<std::uint8_t>(indexOf.size())).second)
                map.insert(map.end(), {p[2], p[1], p[0]});
        }
    }
    Bytes out;
    out.push_back(0);                  // no image id
    out.push_back(o.palette ? 1 : 0);  // colour map type
    const int kind = o.palette ? 1 : o.grey ? 3 : 2;
    // Run-length types are the plain types plus 8: 1, 2 and 3 become 9, 10 and 11.
    out.push_back(static_cast<std::uint8_t>(kind + (o.rle ? 8 : 0)));
    Put16(out, 0);
    Put16(out, o.palette ? static_cast<std::uint32_t>(indexOf.size()) : 0);
    out.push_back(o.palette ? 24 : 0);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<std::uint32_t>(image.width));
    Put16(out, static_cast<std::uint32_t>(image.height));
    // Written as given. Palette and grey pixels are stored as one byte each, so callers must set
    // bits to 8 with those options.
    out.push_back(static_cast<std::uint8_t>(o.bits));
    const int alphaBits = o.bits == 32 ? 8 : o.bits == 16 ? 1 : 0;
    // The low four bits count the alpha bits and the two flags give the origin: a 32-bit top-down
    // image has 0x28.
    out.push_back(static_cast<std::uint8_t>(alphaBits | (o.rightToLeft ? 0x10 : 0) | (o.topDown ? 0x20 : 0)));
    out.insert(out.end(), map.begin(), map.end());

    // Each pixel as stored, in file order.
    std::vector<Bytes> stored;
    for (int row = 0; row < image.height; ++row) {
        const int y = o.topDown ? row : image.height - 1 - row;
        for (int col = 0; col < image.width; ++col) {
            const int x = o.rightToLeft ? image.width - 1 - col : col;
            const std::uint8_t* p = pixel(x, y);
            Bytes s;
            if (o.palette) {
                const auto found = indexOf.find(static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
                // A colour that found no room in the map falls back to entry 0.
                s.push_back(found == indexOf.end() ? 0 : found->second);
            } else if (o.grey) {
                s.push_back(p[1]);
            } else if (o.bits == 16) {
                // Alpha shrinks to one bit, set from 128 upwards, and each colour keeps its top
                // five bits.
                Put16(s, static_cast<std::uint32_t>((p[3] >= 128 ? 0x8000 : 0) | (p[0] >> 3) << 10 | (p[1] >> 3) << 5 |
                                                    (p[2] >> 3)));
            } else {
                s = {p[2], p[1], p[0]};
                if (o.bits == 32) s.push_back(p[3]);
            }
            stored.push_back(std::move(s));
        }
    }
    if (!o.rle) {
        for (const Bytes& s : stored) out.insert(out.end(), s.begin(), s.end());
        return out;
    }
    // Runs of equal pixels as run packets, the rest as raw packets, at most 128 pixels each.
    for (std::size_t i = 0; i < stored.size();) {
        std::size_t run = 1;
        while (i + run < stored.size() && run < 128 && stored[i + run] == stored[i]) ++run;
        if (run > 1) {
            // The high bit marks a run and the rest holds the length less one, so 128 pixels give
            // 0xFF. The pixel itself is stored once.
            out.push_back(static_cast<std::uint8_t>(0x80 | (run - 1)));
            out.insert(out.end(), stored[i].begin(), stored[i].end());
            i += run;
            continue;
        }
        // A raw packet ends just before two equal pixels so that they can open a run. A A A B C C
        // becomes 0x82 A, 0x00 B, 0x81 C.
        std::size_t raw = 1;
        while (i + raw < stored.size() && raw < 128 &&
               !(i + raw + 1 < stored.size() && stored[i + raw] == stored[i + raw + 1]))
            ++raw;
        out.push_back(static_cast<std::uint8_t>(raw - 1));
        for (std::size_t k = 0; k < raw; ++k) out.insert(out.end(), stored[i + k].begin(), stored[i + k].end());
        i += raw;
    }
    return out;
}

Bytes MakeWav(const std::vector<std::int16_t>& samples, int rate, int channels) {
    Bytes out;
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    PutFourCc(out, "RIFF");
    // Counts everything after this field: 4 bytes for "WAVE", 24 for the format chunk, 8 for the
    // data chunk's header, then the samples.
    Put32(out, 36 + dataBytes);
    PutFourCc(out, "WAVE");
    PutFourCc(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, static_cast<std::uint32_t>(channels));
    Put32(out, static_cast<std::uint32_t>(rate));
    // Bytes per second, followed by the bytes in one frame of all channels. At 44100 Hz in stereo
    // they are 176400 and 4.
    Put32(out, static_cast<std::uint32_t>(rate * channels * 2));
    Put16(out, static_cast<std::uint32_t>(channels * 2));
    Put16(out, 16);
    PutFourCc(out, "data");
    Put32(out, dataBytes);
    for (std::int16_t s : samples) Put16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::vector<std::int16_t> Tone(double hertz, double seconds, int rate) {
    const auto n = static_cast<std::size_t>(seconds * rate);
    std::vector<std::int16_t> out(n);
    const double fade = 0.01 * rate;
    for (std::size_t i = 0; i < n; ++i) {
        // Gain rises from 0 over the first 10 ms and falls over the last, which avoids clicks. At
        // 8000 Hz each ramp is 80 samples; a tone too short for both ramps never reaches full
        // gain.
        const double gain = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(n - i) / fade});
        out[i] = static_cast<std::int16_t>(
            std::lround(12000.0 * gain * std::sin(2 * std::numbers::pi * hertz * static_cast<double>(i) / rate)));
    }
    return out;
}

}  // namespace qm::testing
