// Replacing a file item's data inside the archive, append-only and verified.
#pragma once

#include <cstdint>
#include <string>

#include "base/Failure.h"
#include "operations/App.h"

namespace qm {

/// No failure when item i now refers to the complete new data. Otherwise the failure says what failed,
/// and the archive's record still refers to the old data. The chosen file must be a regular file; it is
/// read to its end. The main file and the volume written are locked against other writers meanwhile; a lock
/// held by another writer is waited for app.lockWaitMs.
Failure ReplaceItemData(AppState& app, std::int32_t itemIndex, const std::string& path);
/// Replaces the selected file's data with a chosen file's; its row shows the new record before the result's
/// box. The item replaced, 0 when nothing was (no file selected, the dialog cancelled, a failure).
std::int32_t ReplaceSelectedItem(AppState& app, const ReplaceServices& s);

}  // namespace qm
