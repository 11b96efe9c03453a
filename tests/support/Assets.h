// Real texture and sound files made from known pixels and samples, for the sample archive, the fuzz seeds
// and the decoders' tests: a block encoder of our own (BC1, BC3), DDS, TGA and WAV writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::testing {

using Bytes = std::vector<std::uint8_t>;

/// An RGBA8 image, the top row first.
struct Rgba {
    int width = 0;
    int height = 0;
    Bytes pixels;
};

/// A reproducible picture: a gradient with a lighter grid, alpha falling from the top row to the
/// bottom when `withAlpha`.
Rgba TestPattern(int width, int height, bool withAlpha);
/// Half the size (at least 1x1), each pixel the mean of the two-by-two pixels it covers.
Rgba HalfSize(const Rgba& image);

/// One 4x4 block (rgba: 64 bytes, rows in turn) as BC1 in four-colour mode, or as BC3 (BC1's colours
/// after an eight-value alpha block). The endpoints are the block's colour and alpha bounds.
void EncodeBc1(const std::uint8_t* rgba, std::uint8_t* block);
void EncodeBc3(const std::uint8_t* rgba, std::uint8_t* block);

enum class DdsLayout { Bc1, Bc3, Bgra32, Bgr24, Luminance8 };
/// A DDS file of the image and its halvings down to 1x1 (mipmaps) or of the image alone.
Bytes MakeDds(const Rgba& image, DdsLayout layout, bool mipmaps);

struct TgaOptions {
    int bits = 32;         // 16 (A1R5G5B5), 24, 32, or 8 with a colour map (palette) or greyscale
    bool palette = false;  // 8-bit indices into a 24-bit colour map of the image's colours (at most 256)
    bool grey = false;
    bool rle = false;
    bool topDown = false;  // the origin at the top left (else the bottom left)
    bool rightToLeft = false;
};
/// The image as TGA; false-free: an image with more colours than a palette holds keeps its first 256.
Bytes MakeTga(const Rgba& image, const TgaOptions& options);

/// 16-bit PCM samples (interleaved) as a WAV file.
Bytes MakeWav(const std::vector<std::int16_t>& samples, int rate, int channels);
/// A sine tone with a short fade in and out, mono.
std::vector<std::int16_t> Tone(double hertz, double seconds, int rate);

}  // namespace qm::testing
