// Window and thread timers. A timer does not queue messages: WM_TIMER is
// made when the queue asks for it and the timer is due, so a timer never has
// more than one message waiting, however long the program was busy.
#pragma once

#include <optional>

#include "platform/messages/clock.h"
#include "platform/messages/message_queue.h"
#include "platform/win32.h"

namespace platform::window {

struct TimerInfo {
    UINT period;
    Milliseconds due;
};

// Starts timer `id` of `window`, or re-arms it with the new period from now.
// A thread timer (null window) gets a fresh id unless `id` names one of its
// own. Returns the timer's id.
UINT_PTR startTimer(HWND window, UINT_PTR id, UINT period, TIMERPROC callback);
bool stopTimer(HWND window, UINT_PTR id);
void stopTimersOf(HWND window);
void stopAllTimers();
std::optional<TimerInfo> timerInfo(HWND window, UINT_PTR id);

// The WM_TIMER of the timer that has been due longest (by due time, then by
// age); delivering it schedules the timer's next period.
bool takeDueTimer(const MessageFilter& filter, Milliseconds time, bool remove, MSG* message);
// When the next timer that the filter accepts falls due.
std::optional<Milliseconds> nextTimerDue(const MessageFilter& filter);

}  // namespace platform::window
