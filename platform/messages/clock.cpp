/*
 * Supplies milliseconds from the monotonic clock or from a stored value that moves only when
 * advanced, with one shared state deciding which.
 */
#include "platform/messages/clock.h"

#include <time.h>

#include "platform/win32.h"

namespace platform::window {
namespace {

struct ClockState {
    bool manual = false;
    Milliseconds manualNow = 0;
};

ClockState& state() {
    static ClockState clock;
    return clock;
}

Milliseconds monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Milliseconds>(ts.tv_sec) * 1000 + static_cast<Milliseconds>(ts.tv_nsec / 1000000);
}

}  // namespace

Milliseconds now() {
    return state().manual ? state().manualNow : monotonicNow();
}

bool clockIsManual() {
    return state().manual;
}

void setManualClock(bool manual) {
    // Switching on twice must not reset a clock that has already been advanced.
    if (manual == state().manual) return;
    if (manual) state().manualNow = monotonicNow();
    state().manual = manual;
}

void advanceManualClock(Milliseconds step) {
    state().manualNow += step;
}

}  // namespace platform::window

DWORD GetTickCount() {
    // The cast keeps the low 32 bits, so the count wraps after about 49.7 days.
    return static_cast<DWORD>(platform::window::now());
}
