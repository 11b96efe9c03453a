// The block-compressed texture layouts: each 4x4 block of pixels decoded to RGBA8, the pixels in rows.
#pragma once

#include <cstdint>

namespace qm::preview {

enum class BlockFormat { Bc1, Bc2, Bc3, Bc4, Bc5 };

/// Bytes of one 4x4 block: 8 for BC1 and BC4, 16 for the others.
int BlockBytes(BlockFormat format);

/// Decodes one block into rgba (64 bytes: 16 pixels, row by row). BC4 is grey with full alpha; BC5 gives
/// red and green with blue 0 and full alpha.
void DecodeBlock(BlockFormat format, const std::uint8_t* block, std::uint8_t* rgba);

}  // namespace qm::preview
