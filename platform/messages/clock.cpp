#include "platform/messages/clock.h"

#include <time.h>

#include <map>
#include <utility>

#include "platform/win32.h"

namespace platform::window {
namespace {

struct ClockState {
    bool manual = false;
    Milliseconds manualNow = 0;
    std::multimap<Milliseconds, std::function<void()>> actions;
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
    if (manual == state().manual) return;
    if (manual) state().manualNow = monotonicNow();
    state().manual = manual;
}

void advanceManualClock(Milliseconds step) {
    state().manualNow += step;
}

void scheduleAction(Milliseconds time, std::function<void()> action) {
    state().actions.emplace(time, std::move(action));
}

std::optional<Milliseconds> nextActionTime() {
    if (state().actions.empty()) return std::nullopt;
    return state().actions.begin()->first;
}

bool runDueActions() {
    auto& actions = state().actions;
    bool ran = false;
    while (!actions.empty() && actions.begin()->first <= now()) {
        // Taken out first: the action may schedule another one.
        std::function<void()> action = std::move(actions.begin()->second);
        actions.erase(actions.begin());
        action();
        ran = true;
    }
    return ran;
}

void clearActions() {
    state().actions.clear();
}

}  // namespace platform::window

DWORD GetTickCount() {
    return static_cast<DWORD>(platform::window::now());
}
