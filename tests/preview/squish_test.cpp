// Our block decoder and libsquish's, on the same random and edge-case blocks. Debian's libsquish decodes
// BC4 and BC5 blocks as BC1 ones, so their values are checked against its BC3 alpha, the same block layout.
#include <gtest/gtest.h>
#include <squish.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "preview/Blocks.h"

namespace qm::preview {
namespace {

struct Layout {
    const char* name;
    BlockFormat format;
    int flags;
    int channels;  // the channels compared: all four, BC4's red, BC5's red and green
};

// libsquish's pixels for the block: BC4 and BC5 values as the alpha of BC3 blocks.
void Theirs(const Layout& l, const std::uint8_t* block, std::uint8_t* rgba) {
    if (l.format != BlockFormat::Bc4 && l.format != BlockFormat::Bc5) {
        squish::Decompress(rgba, block, l.flags);
        return;
    }
    for (int half = 0; half < (l.format == BlockFormat::Bc5 ? 2 : 1); ++half) {
        std::uint8_t bc3[16] = {};
        std::copy_n(block + 8 * half, 8, bc3);
        std::uint8_t pixels[64];
        squish::Decompress(pixels, bc3, squish::kDxt5);
        for (int i = 0; i < 16; ++i) rgba[4 * i + half] = pixels[4 * i + 3];
    }
}

class AgainstLibsquish : public ::testing::TestWithParam<Layout> {};

TEST_P(AgainstLibsquish, EveryPixelAgrees) {
    const Layout& l = GetParam();
    std::uint32_t x = 0x12345678u;
    const auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    const int bytes = BlockBytes(l.format);
    for (int n = 0; n < 200000; ++n) {
        std::uint8_t block[16];
        for (int i = 0; i < bytes; ++i) block[i] = static_cast<std::uint8_t>(next());
        // Every tenth block with equal endpoints, where the modes meet.
        if (n % 10 == 0) {
            const int colour = l.format == BlockFormat::Bc2 || l.format == BlockFormat::Bc3 ? 8 : 0;
            block[colour + 2] = block[colour];
            if (l.format != BlockFormat::Bc4 && l.format != BlockFormat::Bc5) block[colour + 3] = block[colour + 1];
        }
        std::uint8_t ours[64], theirs[64];
        DecodeBlock(l.format, block, ours);
        Theirs(l, block, theirs);
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < l.channels; ++k)
                ASSERT_EQ(ours[4 * i + k], theirs[4 * i + k]) << "block " << n << " pixel " << i << " channel " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, AgainstLibsquish,
                         ::testing::Values(Layout{"Bc1", BlockFormat::Bc1, squish::kDxt1, 4},
                                           Layout{"Bc2", BlockFormat::Bc2, squish::kDxt3, 4},
                                           Layout{"Bc3", BlockFormat::Bc3, squish::kDxt5, 4},
                                           Layout{"Bc4", BlockFormat::Bc4, 0, 1},
                                           Layout{"Bc5", BlockFormat::Bc5, 0, 2}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace qm::preview
