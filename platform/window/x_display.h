// The one connection to the X server, opened on first use.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <string_view>

namespace platform::window {

struct Atoms {
    Atom wmProtocols;
    Atom wmDeleteWindow;
    Atom utf8String;
    Atom netWmName;
    Atom netWmPid;
    Atom netWmState;
    Atom netWmStateAbove;
    Atom netWmStateFullscreen;
    Atom netWmStateModal;
    Atom netWmWindowType;
    Atom netWmWindowTypeDialog;
    Atom netActiveWindow;
    Atom netSupportingWmCheck;
    Atom motifWmHints;
};

// The display named by $DISPLAY, or null when none can be opened (then the
// attempt is not repeated). The connection is closed on exec, so started
// applications do not inherit it.
Display* display();
// The connection if it is open already; never opens one.
Display* openDisplay();
const Atoms& atoms();

// Core X fonts and WM_NAME are Latin-1; other characters become '?'.
std::string latin1(std::u16string_view text);

// Names `window` for window managers and pagers: _NET_WM_NAME in UTF-8 and
// WM_NAME in Latin-1 for those that only read the old property.
void setWindowTitle(Display* connection, Window window, std::u16string_view title);

// Sends an EWMH client message about `window` to the root window.
void sendRootMessage(Window window, Atom type, long data0, long data1 = 0, long data2 = 0);

// Catches the X errors of the requests made while it lives, instead of the
// default handler ending the process.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    // Waits for the server to answer the requests so far; true when one failed.
    bool failed();

private:
    Display* display_;
};

}  // namespace platform::window
