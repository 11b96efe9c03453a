// The main window's control geometry: tree, splitter bar and list around the splitter's left edge.
#pragma once

#include <cstdint>

namespace qm {

inline constexpr std::int32_t kSplitterStartLeft = 200;
inline constexpr std::int32_t kSplitterWidth = 4;

struct ControlRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const ControlRect&) const = default;
};

struct ControlLayout {
    ControlRect tree;
    ControlRect splitter;
    ControlRect list;
};

/// Tree from 0 to splitterLeft, list from splitterLeft + splitterWidth to the right edge, all three
/// from the top down to the status bar. No limits: sizes may come out zero or negative (minimized).
ControlLayout LayoutControls(std::int32_t clientWidth, std::int32_t clientHeight, std::int32_t statusHeight,
                             std::int32_t splitterLeft, std::int32_t splitterWidth);

}  // namespace qm
