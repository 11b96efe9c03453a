// The desktop programs' upkeep commands: verify, compact and create. The archive open in the window (if
// any) is the one verified and compacted; nothing is written to it. Each runs behind the window's progress
// dialog with Cancel and ends with a message box.
#pragma once

#include <atomic>
#include <cstdint>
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

/// An upkeep run's progress, reported by its worker thread and read by the window's; Cancel set by the
/// window, asked by the worker.
class SharedProgress final : public ProgressSink {
public:
    void Progress(std::int64_t done, std::int64_t total) override {
        done_.store(done, std::memory_order_relaxed);
        total_.store(total, std::memory_order_relaxed);
    }
    bool Cancelled() override { return cancel_.load(std::memory_order_relaxed); }
    void Cancel() { cancel_ = true; }
    /// 0..1000.
    int Permille() const {
        const std::int64_t total = total_.load(std::memory_order_relaxed);
        return total > 0 ? static_cast<int>(done_.load(std::memory_order_relaxed) * 1000 / total) : 0;
    }

private:
    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> total_{0};
    std::atomic<bool> cancel_{false};
};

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
