// Seams that tests use to drive the platform layer deterministically.
//
// Production code never calls these. The platform's calls do check the state
// they set (an injected failure, the manual clock, recorded message boxes),
// each with a load and a branch; docs/architecture.md lists where.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform::testing {

// Puts everything back as in production: real clock, no injected failures,
// message boxes shown, no queued input, the start-up signal to the
// supervisor's socket.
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

// --- Failure injection -----------------------------------------------------
// Makes the named platform call ("KillTimer", "BeginPaint", "DeleteFileW",
// ...) fail for its next `times` calls (-1: until cleared), with `lastError`.
void failCall(const std::string& callName, int times = -1, DWORD lastError = ERROR_GEN_FAILURE);
// The same, after the call has succeeded `succeeding` more times: the one
// picture lookup among several, say.
void failCallAfter(const std::string& callName, int succeeding, int times = 1,
                   DWORD lastError = ERROR_GEN_FAILURE);
// Makes the named system call ("write") return `result`, a count of bytes,
// for its next `times` calls (-1: until cleared) without being made: a write
// that takes nothing, which only odd files give (a device, a file system in
// user space). Cleared with the failures.
void makeCallReturn(const std::string& callName, long result, int times = -1);
void clearFailures();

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
