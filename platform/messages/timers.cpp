/*
 * Keeps the running timers in one unsorted list, keyed by window and id, and turns a due one into
 * a WM_TIMER message on request. Starting a timer sets its due time; taking its message moves that
 * time forward, while peeking leaves it due. nextTimerDue applies the same filter as takeDueTimer,
 * so a caller can tell how long nothing will be due.
 */
#include "platform/messages/timers.h"

#include <algorithm>
#include <vector>

namespace platform::window {
namespace {

// Repeats of a 0 ms timer wait this long, so a timer nobody stops cannot keep
// the loop busy; its first message still comes at the next opportunity.
constexpr Milliseconds minimumRepeat = 10;

struct Timer {
    HWND window;
    UINT_PTR id;
    UINT period;
    TIMERPROC callback;
    Milliseconds due;
    std::uint64_t age;  // start order, for timers due at the same time
};

struct TimerState {
    std::vector<Timer> timers;
    std::uint64_t nextAge = 0;
    UINT_PTR nextThreadTimerId = 0x7F00;
};

TimerState& state() {
    static TimerState timers;
    return timers;
}

std::vector<Timer>::iterator find(HWND window, UINT_PTR id) {
    auto& timers = state().timers;
    return std::find_if(timers.begin(), timers.end(),
                        [&](const Timer& timer) { return timer.window == window && timer.id == id; });
}

bool accepts(const MessageFilter& filter, const Timer& timer) {
    // Thread timers belong to the thread, not to a window filter.
    if (filter.window != nullptr && timer.window != filter.window) return false;
    return filter.acceptsMessage(WM_TIMER);
}

}  // namespace

UINT_PTR startTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC callback) {
    TimerState& timers = state();
    // This iterator is used only before the push_back below, which may move the list's storage.
    auto existing = find(window, id);
    // An unknown id is replaced, not kept: the first thread timer asked for as 5 gets 0x7F00, the
    // next new one 0x7F01.
    if (window == nullptr && existing == timers.timers.end()) id = timers.nextThreadTimerId++;
    const Milliseconds due = now() + period;
    if (existing != timers.timers.end()) {
        existing->period = period;
        existing->callback = callback;
        // The age is left alone, so a re-armed timer keeps its place among timers due at the same
        // time.
        existing->due = due;
        return id;
    }
    timers.timers.push_back(Timer{window, id, period, callback, due, timers.nextAge++});
    return id;
}

bool stopTimer(HWND window, UINT_PTR id) {
    auto found = find(window, id);
    if (found == state().timers.end()) return false;
    state().timers.erase(found);
    return true;
}

void stopTimersOf(HWND window) {
    auto& timers = state().timers;
    std::erase_if(timers, [&](const Timer& timer) { return timer.window == window; });
}

void stopAllTimers() {
    state().timers.clear();
}

std::optional<TimerInfo> timerInfo(HWND window, UINT_PTR id) {
    auto found = find(window, id);
    if (found == state().timers.end()) return std::nullopt;
    return TimerInfo{found->period, found->due};
}

bool takeDueTimer(const MessageFilter& filter, Milliseconds time, bool remove, MSG* message) {
    Timer* chosen = nullptr;
    for (Timer& timer : state().timers) {
        if (!accepts(filter, timer) || timer.due > time) continue;
        // The earliest due time wins and the lower age breaks a tie, so the choice does not depend
        // on list order.
        if (chosen == nullptr || timer.due < chosen->due ||
            (timer.due == chosen->due && timer.age < chosen->age)) {
            chosen = &timer;
        }
    }
    if (chosen == nullptr) return false;
    *message = makeMessage(chosen->window, WM_TIMER, chosen->id, reinterpret_cast<LPARAM>(chosen->callback));
    // The next period counts from the given time, not from the missed due time, so late periods
    // are skipped instead of caught up. At time 1000 a period of 50 gives 1050, while 0 or 5 gives
    // 1010.
    if (remove) chosen->due = time + std::max<Milliseconds>(chosen->period, minimumRepeat);
    return true;
}

std::optional<Milliseconds> nextTimerDue(const MessageFilter& filter) {
    std::optional<Milliseconds> next;
    for (const Timer& timer : state().timers) {
        // The result may already lie in the past when a timer is overdue; it is empty when the
        // filter accepts no timer.
        if (accepts(filter, timer) && (!next || timer.due < *next)) next = timer.due;
    }
    return next;
}

}  // namespace platform::window
