// Seams that tests use to drive the platform layer deterministically.
//
// Production code never calls these. The platform's calls do check the state
// they set (the manual clock, recorded message boxes), each with a load and a
// branch; docs/architecture.md lists where. Failing calls are made through
// platform/system_calls.h instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform::testing {

// Puts everything back as in production: real clock, message boxes shown,
// no queued input, the start-up signal to the supervisor's socket.
void reset();

// --- Clock -----------------------------------------------------------------
// With the manual clock, time stands still until a test moves it. When
// GetMessageW finds nothing to deliver, it moves the clock straight to the
// next timer that is due and delivers it, so a 120000 ms wait costs nothing.
// When nothing at all is pending, GetMessageW fails (-1) instead of blocking.
void useManualClock();
void advanceClock(DWORD milliseconds);
DWORD clockNow();
// Runs `action` once when the manual clock reaches `time` (a clockNow()
// value): GetMessageW stops the clock there instead of jumping past it, and
// runs the action when nothing else is due, so a test can act in the middle
// of a whole run, for instance press a key while a given screen shows.
void atClockTime(DWORD time, std::function<void()> action);

// --- Input -----------------------------------------------------------------
// Queues input as if it came from the X server: a key press with its
// virtual-key code, a press of button 1 at client coordinates (subject to
// double-click detection like a real press).
void injectKey(HWND window, WPARAM virtualKey);
void injectTap(HWND window, int x, int y);

// --- Message boxes ---------------------------------------------------------
struct RecordedMessageBox {
    HWND owner;
    std::u16string caption;
    std::u16string text;
    UINT type;
};
// While recording, MessageBoxW writes its stderr line and returns IDOK
// without showing a window.
void recordMessageBoxes(bool on);
std::vector<RecordedMessageBox> takeMessageBoxes();

// --- Start-up signal -------------------------------------------------------
// SignalStarted sends to the socket `name` names (as NOTIFY_SOCKET names one:
// a path or '@' and an abstract name) instead of the supervisor's; to none
// when `name` names no socket.
void signalStartsTo(const std::string& name);

// --- Timers ----------------------------------------------------------------
// Whether timer `id` of `window` is running, and its period.
bool timerRunning(HWND window, UINT_PTR id);
UINT timerPeriod(HWND window, UINT_PTR id);

}  // namespace platform::testing
