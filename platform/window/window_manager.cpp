#include "platform/window/window_manager.h"

#include <X11/Xatom.h>

#include "platform/window/x_display.h"

namespace platform::window {
namespace {

struct Knowledge {
    bool rootWatched = false;
    bool known = false;
    bool running = false;
    Window check = 0;  // the manager's check window, watched while it lives
};

Knowledge& knowledge() {
    static Knowledge state;
    return state;
}

Window checkWindowOf(Display* display, Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    Window result = 0;
    if (XGetWindowProperty(display, window, atoms().netSupportingWmCheck, 0, 1, False, XA_WINDOW, &type,
                           &format, &items, &remaining, &data) == Success &&
        data != nullptr && type == XA_WINDOW && format == 32 && items == 1) {
        result = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
    }
    if (data != nullptr) XFree(data);
    return result;
}

bool concernsWindowManager(Display* display, const XEvent& event) {
    const Knowledge& state = knowledge();
    if (event.type == PropertyNotify) {
        const Window window = event.xproperty.window;
        return event.xproperty.atom == atoms().netSupportingWmCheck &&
               (window == DefaultRootWindow(display) || (state.check != 0 && window == state.check));
    }
    return event.type == DestroyNotify && state.check != 0 && event.xdestroywindow.window == state.check;
}

// Runs inside Xlib with the display locked: looks at the event only.
Bool matchesWindowManagerEvent(Display* display, XEvent* event, XPointer) {
    return concernsWindowManager(display, *event) ? True : False;
}

void learn(Display* display) {
    Knowledge& state = knowledge();
    const Window root = DefaultRootWindow(display);
    if (!state.rootWatched) {
        // Selected before the property is read, so no change slips between.
        XSelectInput(display, root, PropertyChangeMask);
        state.rootWatched = true;
    }
    XErrorTrap trap(display);
    const Window check = checkWindowOf(display, root);
    bool running = false;
    if (check != 0) {
        // Watched before it is read: a manager that is leaving right now is
        // either seen gone below or reported by an event later.
        XSelectInput(display, check, PropertyChangeMask | StructureNotifyMask);
        // A window manager that died leaves a stale id behind; the live one
        // names its check window on that window too.
        running = checkWindowOf(display, check) == check;
    }
    state.running = !trap.failed() && running;
    state.check = state.running ? check : 0;
    state.known = true;
}

}  // namespace

void followWindowManager(const XEvent& event) {
    Display* connection = openDisplay();
    if (connection != nullptr && concernsWindowManager(connection, event)) knowledge().known = false;
}

bool windowManagerRunning() {
    Display* connection = display();
    if (connection == nullptr) return false;
    XEvent event;
    while (XCheckIfEvent(connection, &event, matchesWindowManagerEvent, nullptr)) followWindowManager(event);
    if (!knowledge().known) learn(connection);
    return knowledge().running;
}

}  // namespace platform::window
