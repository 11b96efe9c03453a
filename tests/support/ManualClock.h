// A clock that moves only when a test moves it, for the desktop layer's throttle.
#pragma once

#include <chrono>

#include "desktop/LongWork.h"

namespace qm::testing {

class ManualClock final : public Clock {
public:
    TimePoint Now() const override { return now_; }
    void Advance(std::chrono::milliseconds by) { now_ += by; }
    /// Time passed since the clock was made.
    std::chrono::milliseconds Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - TimePoint{});
    }

private:
    TimePoint now_{};
};

}  // namespace qm::testing
