// What GetMessageW does when it has nothing to deliver: it waits through the
// installed waiter, which also tells the time that the timers, the watchdog
// and GetTickCount go by. The loop is the same on the device and in the
// tests; only the waiter differs.
//
// The device's waiter (device_waiter.cpp) reads the monotonic clock and
// sleeps in poll() on the X connection, the termination signals' pipe and a
// timer descriptor. A test installs one in which time stands still until the
// loop waits, and then jumps to the time it waits for
// (platform/testing/virtual_time.*).
#pragma once

#include <optional>

#include "platform/messages/clock.h"

namespace platform::window {

// The times the loop must turn again by. A timer's time brings a message;
// a ping's only has the loop send one, so a test's waiter can tell a loop
// that still has something to come from one that can only ping for ever.
struct WakeTimes {
    std::optional<Milliseconds> timer;
    std::optional<Milliseconds> ping;

    std::optional<Milliseconds> earliest() const;
};

class Waiter {
public:
    virtual Milliseconds now() = 0;
    // Returns once input may have arrived or the earliest of `wake` has come
    // (at once when it has already). False when nothing could ever end the
    // wait: the loop then fails instead of hanging.
    virtual bool wait(const WakeTimes& wake) = 0;

protected:
    // Waiters live as long as the program and are never deleted through
    // this type; a trivial destructor keeps the device's out of the exit
    // handlers, so a late call at exit still finds it whole.
    ~Waiter() = default;
};

Waiter& installedWaiter();
// Null puts the device's waiter back.
void installWaiter(Waiter* waiter);

}  // namespace platform::window
