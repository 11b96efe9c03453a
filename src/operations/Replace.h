// Replacing a file item's data inside the archive, append-only and verified.
#pragma once

#include <cstdint>
#include <string>

#include "operations/App.h"

namespace qm {

/// True when item i now refers to the complete new data. On false, `detail` (when given) says what failed,
/// and the archive's record still refers to the old data.
bool ReplaceItemData(AppState& app, std::int32_t itemIndex, const std::string& path, std::string* detail = nullptr);
void ReplaceSelectedItem(AppState& app, Services& s);

}  // namespace qm
