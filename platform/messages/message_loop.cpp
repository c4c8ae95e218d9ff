// Message retrieval and dispatch.
//
// Retrieval order: posted messages and input (in arrival order), the quit
// request, WM_PAINT for an invalid window, then WM_TIMER for a due timer.
// When nothing is due the loop waits through the installed waiter
// (platform/messages/waiter.h) for input, the next timer of interest or the
// next watchdog ping, whichever comes first. Every turn of GetMessageW's
// loop pings the supervisor when a ping is due (platform/system/watchdog.h).
#include "platform/input/input_events.h"
#include "platform/messages/clock.h"
#include "platform/messages/message_queue.h"
#include "platform/messages/timers.h"
#include "platform/messages/waiter.h"
#include "platform/system/termination_signals.h"
#include "platform/system/watchdog.h"
#include "platform/win32.h"
#include "platform/window/window_registry.h"

namespace {

using namespace platform::window;

enum class Retrieval { found, nothing, badWindow };

bool takePaint(const MessageFilter& filter, MSG* message) {
    if (!filter.acceptsMessage(WM_PAINT)) return false;
    for (HWND handle : liveWindows()) {
        if (filter.acceptsWindow(handle) && findWindow(handle)->invalid) {
            *message = makeMessage(handle, WM_PAINT, 0, 0);
            return true;
        }
    }
    return false;
}

Retrieval retrieve(const MessageFilter& filter, bool remove, MSG* message) {
    processPendingXEvents();
    serviceTerminationSignals();
    if (takeQueued(filter, remove, message)) return Retrieval::found;
    int exitCode = 0;
    // The quit request ends every loop, whichever window it waits for.
    if (quitRequested(&exitCode)) {
        *message = makeMessage(nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0);
        if (remove) clearQuit();
        return Retrieval::found;
    }
    if (filter.window != nullptr && findWindow(filter.window) == nullptr) return Retrieval::badWindow;
    // A paint message stays until the window is validated (BeginPaint).
    if (takePaint(filter, message)) return Retrieval::found;
    if (takeDueTimer(filter, now(), remove, message)) return Retrieval::found;
    return Retrieval::nothing;
}

}  // namespace

BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    const MessageFilter filter{window, filterMin, filterMax};
    for (;;) {
        platform::system::pingWatchdogIfDue(now());
        switch (retrieve(filter, true, message)) {
            case Retrieval::found:
                return message->message == WM_QUIT ? 0 : 1;
            case Retrieval::badWindow:
                SetLastError(ERROR_INVALID_WINDOW_HANDLE);
                return -1;
            case Retrieval::nothing:
                break;
        }
        const WakeTimes wake{nextTimerDue(filter), platform::system::watchdogDue()};
        if (!installedWaiter().wait(wake)) {
            SetLastError(ERROR_TIMEOUT);
            return -1;
        }
    }
}

BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage) {
    if (message == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const MessageFilter filter{window, filterMin, filterMax};
    switch (retrieve(filter, (removeMessage & PM_REMOVE) != 0, message)) {
        case Retrieval::found:
            return TRUE;
        case Retrieval::badWindow:
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        case Retrieval::nothing:
            break;
    }
    return FALSE;
}

// Key presses are delivered as virtual keys only; nothing here needs
// character messages.
BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageW(const MSG* message) {
    if (message == nullptr) return 0;
    if (message->message == WM_TIMER && message->lParam != 0) {
        auto callback = reinterpret_cast<TIMERPROC>(message->lParam);
        callback(message->hwnd, WM_TIMER, message->wParam, GetTickCount());
        return 0;
    }
    if (message->hwnd == nullptr) return 0;
    return SendMessageW(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const WindowRecord* record = findWindow(window);
    if (record == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return record->procedure(window, message, wParam, lParam);
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window != nullptr && findWindow(window) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    enqueue(window, message, wParam, lParam);
    return TRUE;
}

void PostQuitMessage(int exitCode) {
    requestQuit(exitCode);
}
