// The tests' waiter: virtual time that stands still while the program works
// and, when the message loop waits, jumps to the time it waits for, with the
// tests' actions (atClockTime) run at theirs on the way. The loop is the
// device's own (platform/messages/message_loop.cpp); only its waiting is
// replaced. testing.h's clock calls install and drive it.
#pragma once

namespace platform::testing::detail {

// Back to the device's waiter and its clock, the tests' actions dropped.
void stopVirtualTime();

}  // namespace platform::testing::detail
