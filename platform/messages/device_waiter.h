// The waiter the device runs: the monotonic clock, and a sleep in poll() on
// the X connection, the termination signals' pipe and a timer descriptor set
// to the time to wake by.
#pragma once

#include "platform/messages/waiter.h"

namespace platform::window {

Waiter& deviceWaiter();

}  // namespace platform::window
