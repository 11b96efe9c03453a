#include "desktop/LongWork.h"

#include <algorithm>

#include "base/Texts.h"

namespace qm {

// 86763 -> "86,763".
std::string Grouped(std::int64_t n) {
    std::string digits = std::to_string(n < 0 ? 0 : n);
    // Stopping at 0 avoids a leading comma: "123" starts at 0 and stays as it is.
    for (std::ptrdiff_t at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    return digits;
}

std::string CancelledText(std::int64_t items) {
    std::string t = text::kCancelled;
    if (items <= 0) return t;
    return t + " after " + Grouped(items) + (items == 1 ? " file" : " files");
}

LongWork::LongWork(WorkView& view, const Clock* clock, std::chrono::milliseconds interval)
    : view_(view), clock_(clock ? clock : &steady_), interval_(interval) {}

void LongWork::Begin() {
    if (depth_++ > 0) return;
    cancelRequested_ = false;
    pending_.clear();
    pendingShown_ = true;
    itemEnded_ = false;
    percent_ = -1;
    items_ = 0;
    last_ = clock_->Now();
}

void LongWork::End() {
    // An End without a Begin is ignored, and an inner End only lowers the depth.
    if (depth_ == 0 || --depth_ > 0) return;
    if (busy_) {
        busy_ = false;
        view_.ShowBusy(false);
    }
    view_.ShowProgress(-1);
    percent_ = -1;
    pendingShown_ = true;
    view_.ShowStatus(cancelRequested_ ? CancelledText(items_) : std::string());
    cancelRequested_ = false;
}

void LongWork::SetStatusText(std::string_view text) {
    if (depth_ == 0) {
        view_.ShowStatus(text);
        if (text.empty()) view_.ShowProgress(-1);
        return;
    }
    // An empty text ends an item; the bar keeps its text until the next one or a box.
    if (text.empty()) {
        itemEnded_ = true;
    } else {
        pending_.assign(text);
        pendingShown_ = false;
        itemEnded_ = false;
    }
    Tick();
}

void LongWork::Progress(std::int64_t done, std::int64_t total) {
    if (total <= 0) return;
    percent_ = static_cast<int>(std::clamp<std::int64_t>(done * 100 / total, 0, 100));
    if (depth_ == 0) {
        ShowPending(false);
        return;
    }
    Tick();
}

void LongWork::ItemStarted() {
    if (depth_ > 0) ++items_;
}

bool LongWork::Cancelled() {
    // Tick comes first because its Pump may deliver the very request that is returned here.
    Tick();
    return cancelRequested_;
}

void LongWork::BeforeModal() {
    if (depth_ == 0) return;
    ShowPending(true);
    if (busy_) {
        busy_ = false;
        view_.ShowBusy(false);
    }
    // Time spent before the box does not count towards the next busy state.
    last_ = clock_->Now();
}

void LongWork::ShowPending(bool atModal) {
    // A box with no text of the command before it stands over the idle status of the views as they are now
    // (an open that failed has closed the archive whose counts the bar showed).
    if (atModal && (itemEnded_ || pending_.empty())) {
        view_.ShowStatus("");
        pendingShown_ = false;  // the next tick shows the text again if the command goes on
    } else if (!pendingShown_ && !pending_.empty()) {
        view_.ShowStatus(pending_);
        pendingShown_ = true;
    }
    if (percent_ >= 0) {
        view_.ShowProgress(percent_);
        percent_ = -1;
    }
}

void LongWork::Tick() {
    if (depth_ == 0) return;
    const Clock::TimePoint now = clock_->Now();
    if (now - last_ < interval_) return;
    if (!busy_) {
        busy_ = true;
        view_.ShowBusy(true);
    }
    ShowPending(false);
    view_.Pump();
    // The clock is read again because Pump may take long; the command gets a full interval before
    // the next one.
    last_ = clock_->Now();
}

}  // namespace qm
