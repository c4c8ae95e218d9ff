// The time limits on a loader's run, from the unit's environment.
#pragma once

#include <chrono>

namespace session {

struct Limits {
    std::chrono::seconds firstFrame;  // KT7_SESSION_FIRST_FRAME_TIMEOUT
    std::chrono::seconds hang;        // KT7_SESSION_HANG_TIMEOUT
};

// Takes both variables out of the environment (the loader and its
// applications need not see them). A value that is not a whole number of
// seconds in its range is refused with one line on stderr, and the default
// holds.
Limits takeLimits();

}  // namespace session
