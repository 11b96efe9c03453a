// The desktop programs' upkeep commands: verify, compact and create. The archive open in the window (if
// any) is the one verified and compacted; nothing is written to it. Each runs behind the window's progress
// dialog with Cancel and ends with a message box.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "operations/App.h"
#include "operations/Upkeep.h"

namespace qm {

namespace upkeep_text {
inline constexpr const char* kChooseArchive = "Archive to read";
inline constexpr const char* kChooseFolder = "Folder to pack";
inline constexpr const char* kSaveCompacted = "Save the compacted archive as";
inline constexpr const char* kSaveCreated = "Save the new archive as";
inline constexpr const char* kCancel = "Cancel";
inline constexpr const char* kVerifying = "Verifying";
inline constexpr const char* kCompacting = "Compacting";
inline constexpr const char* kPacking = "Packing";
}  // namespace upkeep_text

/// The window's part of an upkeep run.
class UpkeepView {
public:
    virtual ~UpkeepView() = default;
    /// Where the new archive goes (a save dialog that asks before replacing a file); nullopt when cancelled.
    virtual std::optional<std::string> AskOutput(const char* title) = 0;
    /// Runs `work` behind a modal progress dialog labelled `label` with Cancel, which the sink it gets
    /// reports to and answers; returns when the work has ended. The work may run on another thread: it
    /// uses only the sink.
    virtual void RunWithProgress(const char* label, const std::function<void(ProgressSink&)>& work) = 0;
};

/// "N items, M problems", the problems as the box's detail (at most 100 lines).
void VerifyArchiveFlow(AppState& app, Services& s, UpkeepView& view);
/// "N items, B bytes reclaimed", the sizes before and after as the detail.
void CompactArchiveFlow(AppState& app, Services& s, UpkeepView& view);
/// A folder packed into a new archive: "N items packed, F files, B bytes", what was left out as the detail.
void CreateArchiveFlow(AppState& app, Services& s, UpkeepView& view);

}  // namespace qm
