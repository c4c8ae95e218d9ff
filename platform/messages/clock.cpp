/*
 * Reads time from the installed waiter; GetTickCount keeps the low 32 bits, wrapping every
 * 4294967296 ms.
 */
#include "platform/messages/clock.h"

#include "platform/messages/waiter.h"
#include "platform/win32.h"

namespace platform::window {

Milliseconds now() {
    return installedWaiter().now();
}

}  // namespace platform::window

DWORD GetTickCount() {
    return static_cast<DWORD>(platform::window::now());
}
