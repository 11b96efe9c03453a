// The first bytes of a file item's data, for a preview.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "operations/App.h"

namespace qm {

/// The preview reads at most this much of a file that it shows as text or hex.
inline constexpr std::int64_t kPreviewHead = 64 * 1024;

struct ItemHead {
    std::vector<std::uint8_t> bytes;  // the first min(size, limit) bytes
    std::int64_t size = 0;            // the item's whole data size
    std::string cause;                // why nothing could be read; empty on success
};

/// Reads the first `limit` bytes of file item i from its volume, bounded like extraction. A volume that
/// does not open or ends before the data does gives an empty head with a cause.
ItemHead ReadItemHead(const AppState& app, std::int32_t itemIndex, std::int64_t limit);

/// The same for the bytes [offset, offset + limit) of the item's data, cut at its end: a window of a
/// file too large to read whole.
ItemHead ReadItemRange(const AppState& app, std::int32_t itemIndex, std::int64_t offset, std::int64_t limit);

}  // namespace qm
