// Seams that tests use to drive the platform layer deterministically.
//
// Production code never calls these. The platform's calls do check the state
// they set (recorded message boxes), each with a load and a branch, and the
// clock and the loop's waiting go through the waiter these install
// (platform/messages/waiter.h); docs/architecture.md lists where. Failing
// calls are made through platform/system_calls.h instead.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform::testing {

// Puts everything back as in production: the device's clock and waiting,
// message boxes shown, no queued input, the start-up signal to the
// supervisor's socket.
void reset();

// --- Clock -----------------------------------------------------------------
// Virtual time (platform/testing/virtual_time.*), from the device's present
// time on: it stands still until a test moves it or the message loop waits.
// GetMessageW is the device's own loop; when it has nothing to deliver and
// would sleep, time jumps to the next timer it waits for (stopping at each
// watchdog ping on the way) and the loop delivers it, so a 120000 ms wait
// costs nothing. Events the X server has sent come first. With no timer and
// no action left, nothing could ever come, and GetMessageW fails (-1)
// instead of blocking.
void useManualClock();
void advanceClock(DWORD milliseconds);
DWORD clockNow();
// Runs `action` once when virtual time reaches `time` (a clockNow() value):
// a waiting GetMessageW stops time there instead of jumping past it, and
// runs the action, so a test can act in the middle of a whole run, for
// instance press a key while a given screen shows.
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
