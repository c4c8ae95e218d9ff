// The platform layer's time in milliseconds: the monotonic clock, or a
// clock that tests move by hand. GetTickCount and every timer read it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace platform::window {

using Milliseconds = std::uint64_t;

Milliseconds now();
bool clockIsManual();

// The manual clock continues from the current time, so running timers keep
// their due times across the switch.
void setManualClock(bool manual);
void advanceManualClock(Milliseconds step);

// Tests' actions at given times of the manual clock (platform::testing::atClockTime).
void scheduleAction(Milliseconds time, std::function<void()> action);
std::optional<Milliseconds> nextActionTime();
// Runs, in time order, the actions whose time has come; true when one ran.
bool runDueActions();
void clearActions();

}  // namespace platform::window
