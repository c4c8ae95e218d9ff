// SetTimer and KillTimer.
#include "platform/messages/timers.h"
#include "platform/system/real_calls.h"
#include "platform/win32.h"
#include "platform/window/window_registry.h"

// Null windows skip both checks, so a thread timer may pass id 0.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC callback) {
    if (window != nullptr) {
        const platform::window::WindowRecord* record = platform::window::findWindow(window);
        // A window already being destroyed is refused like an unknown one, so it gains no new
        // timer here.
        if (record == nullptr || record->destroying) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (id == 0) {
            // 0 is the failure result, so it cannot name a window's timer.
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
    }
    return platform::window::startTimer(window, id, elapseMs, callback);
}

// The window itself isn't checked: an unknown one also ends in ERROR_TIMER_NOT_FOUND.
BOOL platform::real::KillTimer(HWND window, UINT_PTR id) {
    if (!platform::window::stopTimer(window, id)) {
        SetLastError(ERROR_TIMER_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}
