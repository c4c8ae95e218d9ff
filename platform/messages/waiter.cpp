/*
 * Holds the one replaceable waiter, falling back to the device's, and picks the earlier of two
 * wake times.
 */
#include "platform/messages/waiter.h"

#include <algorithm>

#include "platform/messages/device_waiter.h"

namespace platform::window {
namespace {

Waiter* installed = nullptr;

}  // namespace

std::optional<Milliseconds> WakeTimes::earliest() const {
    // With both unset, this returns an empty value: no deadline.
    if (!timer) return ping;
    if (!ping) return timer;
    return std::min(*timer, *ping);
}

Waiter& installedWaiter() {
    return installed != nullptr ? *installed : deviceWaiter();
}

void installWaiter(Waiter* waiter) {
    installed = waiter;
}

}  // namespace platform::window
