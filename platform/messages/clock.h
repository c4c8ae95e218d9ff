// The platform layer's time in milliseconds: the monotonic clock, or a
// clock that tests move by hand. GetTickCount and every timer read it.
#pragma once

#include <cstdint>

namespace platform::window {

using Milliseconds = std::uint64_t;

Milliseconds now();
bool clockIsManual();

// The manual clock continues from the current time, so running timers keep
// their due times across the switch.
void setManualClock(bool manual);
void advanceManualClock(Milliseconds step);

}  // namespace platform::window
