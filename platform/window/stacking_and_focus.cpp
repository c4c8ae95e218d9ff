/*
 * Carries out topmost, full-screen and focus wishes by one of two routes. With a window manager, a
 * window already asked to be mapped is changed through messages to the root window; without one,
 * it is raised and focused directly. Flags in the record link the steps: mapRequested decides
 * between property and message, and focusWhenMapped is left by bringToForeground for windowMapped
 * to act on.
 */
#include "platform/window/stacking_and_focus.h"

#include <X11/Xatom.h>

#include <vector>

#include "platform/window/window_manager.h"
#include "platform/window/x_display.h"

namespace platform::window {
namespace {

constexpr long netWmStateRemove = 0;
constexpr long netWmStateAdd = 1;
constexpr long sourceApplication = 1;

bool viewable(Display* display, Window xWindow) {
    // The window may belong to another program and vanish at any moment; the trap turns that X
    // error into a plain false.
    XErrorTrap trap(display);
    XWindowAttributes attributes{};
    const bool known = XGetWindowAttributes(display, xWindow, &attributes) != 0;
    return !trap.failed() && known && attributes.map_state == IsViewable;
}

}  // namespace

void writeWindowStateProperty(const WindowRecord& window) {
    Display* connection = openDisplay();
    if (connection == nullptr) return;
    // With neither flag set the list is empty, and replacing the property with it clears earlier
    // states.
    std::vector<Atom> states;
    if (window.fullScreen) states.push_back(atoms().netWmStateFullscreen);
    if (window.topmost) states.push_back(atoms().netWmStateAbove);
    // Xlib expects format 32 data as an array of long-sized items, which is what Atom is, so the
    // vector is passed as it stands.
    XChangeProperty(connection, window.xWindow, atoms().netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

void applyTopmost(WindowRecord& window) {
    Display* connection = openDisplay();
    if (connection == nullptr) return;
    // Before the map the property is enough, as the manager reads it then. Afterwards the manager
    // owns the state and has to be asked.
    if (!window.mapRequested) {
        writeWindowStateProperty(window);
    } else if (windowManagerRunning()) {
        sendRootMessage(window.xWindow, atoms().netWmState, window.topmost ? netWmStateAdd : netWmStateRemove,
                        static_cast<long>(atoms().netWmStateAbove));
    }
    if (window.topmost && !windowManagerRunning()) XRaiseWindow(connection, window.xWindow);
    XFlush(connection);
}

void keepAboveOtherPrograms(WindowRecord& window) {
    Display* connection = openDisplay();
    if (connection == nullptr || !window.topmost || windowManagerRunning()) return;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count) == 0) return;
    // Children come bottom to top: look at those above our window.
    bool above = false;
    bool covered = false;
    // With children A, ours, B, C only B and C are examined, and the first viewable foreign one
    // ends the search. Our own windows above do not count, so a message box is not pushed under
    // its program's topmost window.
    for (unsigned int i = 0; i < count && !covered; ++i) {
        if (children[i] == window.xWindow) {
            above = true;
        } else if (above && !isOwnXWindow(children[i]) && viewable(connection, children[i])) {
            covered = true;
        }
    }
    if (children != nullptr) XFree(children);
    if (covered) {
        XRaiseWindow(connection, window.xWindow);
        XFlush(connection);
    }
}

void bringToForeground(WindowRecord& window) {
    Display* connection = openDisplay();
    if (connection == nullptr) return;
    if (windowManagerRunning()) {
        sendRootMessage(window.xWindow, atoms().netActiveWindow, sourceApplication, CurrentTime);
        return;
    }
    XRaiseWindow(connection, window.xWindow);
    if (viewable(connection, window.xWindow)) {
        // The window can be unmapped between the check and this request, which would make it an X
        // error.
        XErrorTrap trap(connection);
        XSetInputFocus(connection, window.xWindow, RevertToParent, CurrentTime);
        window.focusWhenMapped = false;
    } else {
        // Focus on a window that is not shown is an X error; the map gives it.
        window.focusWhenMapped = true;
    }
    XFlush(connection);
}

void windowMapped(WindowRecord& window) {
    window.mapped = true;
    if (window.focusWhenMapped) bringToForeground(window);
    if (window.topmost) keepAboveOtherPrograms(window);
}

}  // namespace platform::window
