// The monitors of the X screen, as XRandR reports them.
#pragma once

#include <vector>

#include "platform/win32.h"

namespace platform::window {

struct MonitorArea {
    RECT rect;
    bool primary;
};

// The active outputs, with the primary one marked. Without a primary output
// (or without XRandR) the whole screen is the one, primary, monitor. Empty
// when there is no display.
std::vector<MonitorArea> queryMonitors();

}  // namespace platform::window
