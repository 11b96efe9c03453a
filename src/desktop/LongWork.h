// A running command as both windows show it: its status and progress throttled on a clock, the busy state
// (only Cancel and Esc act), Cancel between two items, and the status at its end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "operations/Ports.h"

namespace qm {

/// The throttle's time source; tests step a manual one.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
};

class SteadyClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

/// Status and progress during a command are shown at most this often; the last state always.
inline constexpr std::chrono::milliseconds kStatusInterval{50};

/// What a window does for long work: it draws and lets its events in.
class WorkView {
public:
    virtual ~WorkView() = default;
    /// The status bar text as the commands give it (8-bit); "" is the window's idle status.
    virtual void ShowStatus(std::string_view text) = 0;
    /// The progress bar at 0..100 percent; -1 hides it.
    virtual void ShowProgress(int percent) = 0;
    /// Busy: Cancel is shown, and only Cancel and Esc take input. Not busy: the window as before.
    virtual void ShowBusy(bool busy) = 0;
    /// Repaints the window and handles the input that came meanwhile (Cancel, Esc, a close request).
    virtual void Pump() = 0;
};

/// 86763 -> "86,763" (a negative count as 0).
std::string Grouped(std::int64_t n);
/// "Cancelled after 86,763 files" ("1 file"); "Cancelled" when no item was started.
std::string CancelledText(std::int64_t items);

/// The commands' status and progress sink. Between Begin and End (nested pairs count once) the texts and
/// the progress are kept and shown every interval, in the order they came; a command that ends within one
/// interval shows no busy state at all. Outside a command they are shown at once.
class LongWork final : public StatusService, public ProgressSink {
public:
    explicit LongWork(WorkView& view, const Clock* clock = nullptr,
                      std::chrono::milliseconds interval = kStatusInterval);

    void Begin();
    /// Ends the outermost command: the busy state and the progress bar go, and the status shows the window's
    /// idle status, or after a cancel what the command did first.
    void End();
    bool Running() const { return depth_ > 0; }
    /// Commands begun and not ended: 1 inside the outermost.
    int Depth() const { return depth_; }
    bool Busy() const { return busy_; }
    /// Asks the running command to stop between two items (Cancel, Esc, closing the window).
    void RequestCancel() { cancelRequested_ = true; }
    bool CancelRequested() const { return cancelRequested_; }
    /// File items the running (or last) command started: the ItemStarted events within it, whatever the
    /// status texts say.
    std::int64_t ItemsStarted() const { return items_; }
    /// Before a box or dialog of the running command: shows its last state, ends the busy look, and starts
    /// the next interval when the box is closed. The last state after an item ended, or before any text of
    /// the command, is the idle status, never that item's text nor what the bar showed before the command.
    void BeforeModal();
    void SetClock(const Clock* clock) { clock_ = clock ? clock : &steady_; }

    void SetStatusText(std::string_view text) override;
    void Progress(std::int64_t done, std::int64_t total) override;
    bool Cancelled() override;
    void ItemStarted() override;

private:
    void Tick();
    void ShowPending(bool atModal);

    WorkView& view_;
    SteadyClock steady_;
    const Clock* clock_;
    std::chrono::milliseconds interval_;
    Clock::TimePoint last_{};
    int depth_ = 0;
    bool busy_ = false;
    bool cancelRequested_ = false;
    std::string pending_;       // the last non-empty text, shown while the command works
    bool pendingShown_ = true;  // pending_ is on the bar already
    bool itemEnded_ = false;    // a "" came after the last text: the item it named is done
    int percent_ = -1;          // the progress not yet shown; -1: none
    std::int64_t items_ = 0;
};

}  // namespace qm
