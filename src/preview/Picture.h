// A decoded image as the preview shows it, and the bounds every image decoder keeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qm::preview {

/// The most pixels an image decode makes (4096 x 4096, 64 MiB as RGBA8). A texture whose largest level is
/// larger shows its largest mip level within the bound; an image without one is refused.
inline constexpr std::uint64_t kMaxPixels = 4096ull * 4096ull;

struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, the top row first, alpha not premultiplied
    std::string format;              // the stored layout: "BC1 (DXT1)", "RGBA 32-bit", "TGA RLE 24-bit", ...
    std::int32_t mipCount = 1;       // the levels the file holds
    std::int32_t level = 0;          // the level decoded: 0 unless the largest is over kMaxPixels
    std::int32_t fullWidth = 0;      // the size of level 0
    std::int32_t fullHeight = 0;
};

}  // namespace qm::preview
