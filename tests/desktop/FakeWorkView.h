// A window for the desktop layer's tests: each drawing call logged as one line ("status|...",
// "progress|40", "busy|1", "pump").
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "desktop/LongWork.h"

namespace qm::testing {

class FakeWorkView final : public WorkView {
public:
    std::vector<std::string> log;
    /// Runs at each pump, as the window's events would (a click on Cancel, say).
    std::function<void()> onPump;

    void ShowStatus(std::string_view text) override { log.push_back("status|" + std::string(text)); }
    void ShowProgress(int percent) override { log.push_back("progress|" + std::to_string(percent)); }
    void ShowBusy(bool busy) override { log.push_back(busy ? "busy|1" : "busy|0"); }
    void Pump() override {
        log.push_back("pump");
        if (onPump) onPump();
    }
    std::vector<std::string> Take() { return std::exchange(log, {}); }
};

}  // namespace qm::testing
