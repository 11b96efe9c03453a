/*
 * Divides the client area above the status bar into three rectangles side by side: at a client
 * width of 800, with the splitter at 200 and 4 wide, the list starts at 204 and is 596 wide.
 */
#include "desktop/Layout.h"

namespace qm {

ControlLayout LayoutControls(std::int32_t clientWidth, std::int32_t clientHeight, std::int32_t statusHeight,
                             std::int32_t splitterLeft, std::int32_t splitterWidth) {
    const std::int32_t height = clientHeight - statusHeight;
    ControlLayout l;
    l.splitter = {splitterLeft, 0, splitterWidth, height};
    l.tree = {0, 0, splitterLeft, height};
    l.list = {splitterLeft + splitterWidth, 0, clientWidth - (splitterLeft + splitterWidth), height};
    return l;
}

}  // namespace qm
