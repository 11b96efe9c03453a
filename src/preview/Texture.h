// Textures decoded for the preview: DDS and TGA to RGBA8, every header field checked against the bytes
// present and the result bounded by kMaxPixels.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "preview/Picture.h"
#include "preview/Refusal.h"

namespace qm::preview {

/// A DDS file's largest mip level within kMaxPixels (of the first face or slice): BC1-BC5 (the DXTn,
/// ATI1/ATI2, BC4U/BC5U codes or a DX10 header) and the uncompressed RGB(A), luminance and alpha layouts
/// of 8 to 32 bits. False with `problem` set (its cause, and the figures in its detail) when the
/// file is not one, is damaged, ends early or is too large.
[[nodiscard]] bool DecodeDds(std::span<const std::uint8_t> file, Picture& out, Refusal& problem);

/// A TGA image: colour-mapped, true-colour (15/16/24/32-bit) or greyscale, plain or RLE, in any of the
/// four origins. False with `problem` set as for DecodeDds.
[[nodiscard]] bool DecodeTga(std::span<const std::uint8_t> file, Picture& out, Refusal& problem);

}  // namespace qm::preview
