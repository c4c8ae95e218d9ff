/*
 * Drains the X connection and turns its events into queued window messages or changes to the
 * window's record. Each event goes to the window manager code first, then to the record of the
 * window it names. Key and button presses pass through the two queue functions, which take plain
 * values instead of an X event and so also serve presses that do not come from the server. Double
 * clicks are recognised from the last press kept in each window's record.
 */
#include "platform/input/input_events.h"

#include <X11/Xutil.h>

#include <cstdlib>

#include "platform/input/virtual_keys.h"
#include "platform/messages/message_queue.h"
#include "platform/window/showing_and_sizing.h"
#include "platform/window/stacking_and_focus.h"
#include "platform/window/window_manager.h"
#include "platform/window/x_display.h"

namespace platform::window {
namespace {

constexpr Milliseconds doubleClickTime = 500;
constexpr int doubleClickDistance =
    4;  // pixels in each direction: a finger does not hit the same pixel twice
constexpr WPARAM leftButtonDown = 0x0001;

// Both values are cut to 16 bits before they are joined, so a negative x cannot spill into the y
// half: (-1, 2) gives 0x0002FFFF.
LPARAM packPoint(int x, int y) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(y)) << 16) |
                               static_cast<std::uint16_t>(x));
}

void handle(XEvent& event) {
    followWindowManager(event);
    WindowRecord* window = findWindowByX(event.xany.window);
    if (window == nullptr || window->destroying) return;
    switch (event.type) {
        case Expose:
            // The server paints no background: an uncovered part shows what
            // covered it until the window is erased and painted again.
            window->invalid = true;
            window->eraseBackground = true;
            break;
        case ConfigureNotify:
            takeClientSize(*window, event.xconfigure.width, event.xconfigure.height);
            break;
        case MapNotify:
            windowMapped(*window);
            break;
        case UnmapNotify:
            window->mapped = false;
            break;
        case VisibilityNotify:
            if (event.xvisibility.state != VisibilityUnobscured) keepAboveOtherPrograms(*window);
            break;
        case KeyPress: {
            // Index 0 is the key's unshifted symbol, so holding Shift does not change the code.
            const WPARAM key = virtualKeyFromKeysym(XLookupKeysym(&event.xkey, 0));
            if (key != 0) queueKeyPress(*window, key, event.xkey.keycode);
            break;
        }
        case ButtonPress:
            if (event.xbutton.button == Button1) {
                queueButtonPress(*window, event.xbutton.x, event.xbutton.y, event.xbutton.time, true);
            }
            break;
        case ClientMessage:
            // The data may be read as longs only when the format is 32. Closing is just queued
            // here; the window's procedure decides what happens.
            if (event.xclient.message_type == atoms().wmProtocols && event.xclient.format == 32 &&
                static_cast<Atom>(event.xclient.data.l[0]) == atoms().wmDeleteWindow) {
                enqueue(window->handle, WM_CLOSE, 0, 0);
            }
            break;
        default:
            break;
    }
}

}  // namespace

void processPendingXEvents() {
    Display* connection = openDisplay();
    if (connection == nullptr) return;
    // XNextEvent would block on an empty queue, so it is called only while something is pending.
    while (XPending(connection) > 0) {
        XEvent event;
        XNextEvent(connection, &event);
        handle(event);
    }
}

bool syncWithServer() {
    Display* connection = openDisplay();
    if (connection == nullptr) return false;
    // False keeps the events that arrive in the queue; True would throw them away.
    XSync(connection, False);
    return XPending(connection) > 0;
}

void queueButtonPress(WindowRecord& window, int x, int y, Milliseconds time, bool serverTime) {
    UINT message = WM_LBUTTONDOWN;
    if ((window.classStyle & CS_DBLCLKS) != 0) {
        LastPress& last = window.lastPress;
        // Server timestamps are 32-bit and wrap around.
        const Milliseconds elapsed =
            serverTime ? static_cast<std::uint32_t>(time - last.time) : time - last.time;
        // Server and platform times have different origins, so a pair must come from the same
        // clock. Across a wrap, 0xFFFFFF00 to 0x64 is still 356 ms and counts.
        const bool doubleClick = last.valid && last.serverTime == serverTime && elapsed <= doubleClickTime &&
                                 std::abs(x - last.x) <= doubleClickDistance &&
                                 std::abs(y - last.y) <= doubleClickDistance;
        if (doubleClick) {
            message = WM_LBUTTONDBLCLK;
            last.valid = false;  // a third press starts over
        } else {
            // A press too late or too far away becomes the first press of a possible new pair.
            last = LastPress{true, serverTime, time, x, y};
        }
    }
    enqueue(window.handle, message, leftButtonDown, packPoint(x, y));
}

void queueKeyPress(WindowRecord& window, WPARAM virtualKey, unsigned int scanCode) {
    // The low word is a repeat count of 1 and the scan code sits in bits 16 to 23: 0x24 gives
    // 0x00240001.
    enqueue(window.handle, WM_KEYDOWN, virtualKey, static_cast<LPARAM>(1 | ((scanCode & 0xFF) << 16)));
}

}  // namespace platform::window
