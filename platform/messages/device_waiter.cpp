/*
 * Sleeps until an X event, a termination signal or the earliest due time. wait() returns at once
 * when X events are queued or the due time has passed; otherwise it polls the descriptors it has
 * gathered. True does not say what woke it, only that the caller should look again, as GetMessageW
 * does.
 */
#include "platform/messages/device_waiter.h"

#include <limits.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "platform/system/termination_signals.h"
#include "platform/window/x_display.h"

namespace platform::window {
namespace {

Milliseconds monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Milliseconds>(ts.tv_sec) * 1000 + static_cast<Milliseconds>(ts.tv_nsec / 1000000);
}

// A timer descriptor wakes the loop at a timer's due time. poll()'s own
// timeout would do, but the kernel lets it run late by 0.1 % (5 ms on a
// 5000 ms timer, 100 ms on a long one).
int dueTimeDescriptor() {
    static const int descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    return descriptor;
}

// `due` is an absolute time on the clock that monotonicNow() reads, so it is set unchanged: 5250
// becomes 5 s and 250000000 ns.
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

class DeviceWaiter final : public Waiter {
public:
    Milliseconds now() override { return monotonicNow(); }

    bool wait(const WakeTimes& wake) override {
        const std::optional<Milliseconds> due = wake.earliest();
        pollfd fds[3];
        nfds_t count = 0;
        if (Display* connection = openDisplay()) {
            // Requests still buffered must go out before the sleep. Events Xlib has already read
            // no longer make the connection readable, so poll() would sleep past them.
            XFlush(connection);
            if (XPending(connection) > 0) return true;
            fds[count++] = pollfd{ConnectionNumber(connection), POLLIN, 0};
        }
        if (terminationSignalFd() >= 0) fds[count++] = pollfd{terminationSignalFd(), POLLIN, 0};
        int timeout = -1;
        if (due) {
            const Milliseconds time = monotonicNow();
            if (*due <= time) return true;
            if (armDueTime(*due)) {
                fds[count++] = pollfd{dueTimeDescriptor(), POLLIN, 0};
            } else {
                // Without the timer, poll() gets the time left, capped to fit an int; waking early
                // only makes the caller wait again.
                timeout = static_cast<int>(std::min<Milliseconds>(*due - time, INT_MAX));
            }
        }
        // With no descriptor and no timeout, nothing could end the sleep.
        if (count == 0 && timeout < 0) return false;
        poll(fds, count, timeout);
        // The timer may not have fired; its descriptor is non-blocking, so the read returns either
        // way.
        if (due && dueTimeDescriptor() >= 0) {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t drained =
                read(dueTimeDescriptor(), &expirations, sizeof expirations);
        }
        return true;
    }
};

constinit DeviceWaiter device;

}  // namespace

Waiter& deviceWaiter() {
    return device;
}

}  // namespace platform::window
