// Message retrieval and dispatch.
//
// Retrieval order: posted messages and input (in arrival order), the quit
// request, WM_PAINT for an invalid window, then WM_TIMER for a due timer.
// When nothing is due the loop sleeps in poll() on the X connection, the
// signal pipe and a timer descriptor set to the next timer of interest or
// the next watchdog ping, whichever comes first. Every turn of GetMessageW's
// loop pings the supervisor when a ping is due (platform/system/watchdog.h).
#include <limits.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>

#include "platform/input/input_events.h"
#include "platform/messages/clock.h"
#include "platform/messages/message_queue.h"
#include "platform/messages/timers.h"
#include "platform/system/termination_signals.h"
#include "platform/system/watchdog.h"
#include "platform/win32.h"
#include "platform/window/window_registry.h"
#include "platform/window/x_display.h"

namespace {

using namespace platform::window;

enum class Retrieval { found, nothing, badWindow };

std::optional<Milliseconds> earliest(std::optional<Milliseconds> a, std::optional<Milliseconds> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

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

// A timer descriptor wakes the loop at a timer's due time. poll()'s own
// timeout would do, but the kernel lets it run late by 0.1 % (5 ms on a
// 5000 ms timer, 100 ms on a long one).
int dueTimeDescriptor() {
    static const int descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    return descriptor;
}

bool armDueTime(Milliseconds due) {
    const int descriptor = dueTimeDescriptor();
    if (descriptor < 0) return false;
    itimerspec expiry{};
    expiry.it_value.tv_sec = static_cast<time_t>(due / 1000);
    expiry.it_value.tv_nsec = static_cast<long>(due % 1000) * 1000000;
    if (expiry.it_value.tv_sec == 0 && expiry.it_value.tv_nsec == 0)
        expiry.it_value.tv_nsec = 1;  // 0 disarms
    return timerfd_settime(descriptor, TFD_TIMER_ABSTIME, &expiry, nullptr) == 0;
}

// Sleeps until X input, a termination signal or `due`. False when there is
// nothing that could ever wake it.
bool waitForInput(std::optional<Milliseconds> due) {
    pollfd fds[3];
    nfds_t count = 0;
    if (Display* connection = openDisplay()) {
        XFlush(connection);
        if (XPending(connection) > 0) return true;
        fds[count++] = pollfd{ConnectionNumber(connection), POLLIN, 0};
    }
    if (terminationSignalFd() >= 0) fds[count++] = pollfd{terminationSignalFd(), POLLIN, 0};
    int timeout = -1;
    if (due) {
        const Milliseconds time = now();
        if (*due <= time) return true;
        if (armDueTime(*due)) {
            fds[count++] = pollfd{dueTimeDescriptor(), POLLIN, 0};
        } else {
            timeout = static_cast<int>(std::min<Milliseconds>(*due - time, INT_MAX));
        }
    }
    if (count == 0 && timeout < 0) return false;
    poll(fds, count, timeout);
    if (due && dueTimeDescriptor() >= 0) {
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t drained = read(dueTimeDescriptor(), &expirations, sizeof expirations);
    }
    return true;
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
        const std::optional<Milliseconds> due = nextTimerDue(filter);
        const std::optional<Milliseconds> ping = platform::system::watchdogDue();
        if (clockIsManual()) {
            // Events the server already has must come before time jumps, and
            // so must a test's action: the clock stops at its time.
            if (syncWithServer()) continue;
            if (runDueActions()) continue;
            std::optional<Milliseconds> next = earliest(nextActionTime(), due);
            // Pings alone would move the clock for ever: with nothing else to
            // come the loop fails as before. On the way to what comes, the
            // clock stops at each ping, as the sleeping loop wakes for it.
            if (!next) {
                SetLastError(ERROR_TIMEOUT);
                return -1;
            }
            next = earliest(next, ping);
            if (*next > now()) advanceManualClock(*next - now());
            continue;
        }
        if (!waitForInput(earliest(due, ping))) {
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
