// The platform layer's time in milliseconds, as the installed waiter tells
// it (platform/messages/waiter.h): the monotonic clock on the device.
// GetTickCount and every timer read it.
#pragma once

#include <cstdint>

namespace platform::window {

using Milliseconds = std::uint64_t;

Milliseconds now();

}  // namespace platform::window
