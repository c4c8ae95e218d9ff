// A second X connection that plays the user: real key presses and clicks
// through the XTest extension, and a look at what the server shows.
#pragma once

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "WindowTestSupport.h"
#include "platform/window/egl_native.h"

namespace windowtest {

// Owns one X connection, which may be null when no server answers. The methods pass it to Xlib
// unchecked, so callers test display() first.
class FakeUser {
public:
    // The platform's own connection comes first: its error handler, which
    // ignores errors about windows that have just gone away, then serves
    // this connection too instead of Xlib's, which ends the process.
    FakeUser() : display_((ReleaseDC(nullptr, GetDC(nullptr)), XOpenDisplay(nullptr))) {}
    ~FakeUser() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    // A copy would close the same connection a second time.
    FakeUser(const FakeUser&) = delete;
    FakeUser& operator=(const FakeUser&) = delete;

    Display* display() const { return display_; }

    // Translates the platform's handle into the X window id that Xlib calls need.
    static Window xWindowOf(HWND window) { return platform::eglNative(nullptr, window).window; }

    // Waits until the server shows `window`, handling the platform's
    // messages meanwhile; false after two seconds.
    bool waitUntilViewable(HWND window) {
        const auto start = std::chrono::steady_clock::now();
        while (millisecondsSince(start) < 2000) {
            // The platform shares this thread, so its messages must be handled here while the
            // window is being shown; sleeping alone would leave them waiting.
            pumpMessages();
            XWindowAttributes attributes{};
            // A zero return means the query failed, and the loop tries again. IsViewable, unlike a
            // merely mapped state, also requires every ancestor to be mapped.
            if (XGetWindowAttributes(display_, xWindowOf(window), &attributes) &&
                attributes.map_state == IsViewable) {
                // Handles what arrived between the last pump and the moment the server reported
                // the window as viewable.
                pumpMessages();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // False when the keyboard has no key for the symbol.
    bool pressKey(KeySym symbol) {
        // The lookup yields only the physical key. A symbol that needs Shift, such as an
        // upper-case letter, is pressed without it.
        const KeyCode code = XKeysymToKeycode(display_, symbol);
        if (code == 0) return false;
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        // Returns only after the server has processed both the press and the release, so the
        // caller can start waiting for the result at once.
        XSync(display_, False);
        return true;
    }

    void click(int rootX, int rootY) {
        // The pointer moves first because the server delivers a button press to the window under
        // it. Coordinates are relative to the root window, and -1 means the screen the pointer is
        // on.
        XTestFakeMotionEvent(display_, -1, rootX, rootY, 0);
        XTestFakeButtonEvent(display_, 1, True, 0);
        XTestFakeButtonEvent(display_, 1, False, 0);
        XSync(display_, False);
    }

    bool windowManagerRunning() const {
        // Window managers following the EWMH convention set this property on the root window;
        // without it propertyWindow returns 0.
        return propertyWindow(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK") != 0;
    }

    std::string utf8Property(Window window, const char* name) const {
        return stringProperty(window, XInternAtom(display_, name, False),
                              XInternAtom(display_, "UTF8_STRING", False));
    }
    std::string stringProperty(Window window, Atom property, Atom type) const {
        // A missing property, or one of another type, gives an empty string.
        std::vector<unsigned char> bytes = property8(window, property, type);
        return std::string(bytes.begin(), bytes.end());
    }
    std::vector<Atom> atomProperty(Window window, const char* name) const {
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        std::vector<Atom> result;
        // The length counts 32-bit units, so at most 64 atoms are read.
        if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 64, False, XA_ATOM,
                               &actualType, &format, &items, &remaining, &data) == Success &&
            data != nullptr && format == 32) {
            // Xlib hands over format 32 data as an array of C longs, 8 bytes each on 64-bit Linux,
            // so reading it as 32-bit integers would split the values.
            auto* values = reinterpret_cast<unsigned long*>(data);
            result.assign(values, values + items);
        }
        // A property without items still comes with a buffer, so it is freed whether or not the
        // values were used.
        if (data != nullptr) XFree(data);
        return result;
    }
    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // Top-level windows from bottom to top.
    std::vector<Window> stackingOrder() const {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        std::vector<Window> result;
        // XQueryTree lists children from the bottom of the stack upwards, so the order is kept as
        // received.
        if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) {
            result.assign(children, children + count);
        }
        if (children != nullptr) XFree(children);
        return result;
    }

    // Returns 0 when the property is missing, is not of type WINDOW or is empty.
    Window propertyWindow(Window window, const char* name) const {
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        Window result = 0;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 1, False, XA_WINDOW,
                               &actualType, &format, &items, &remaining, &data) == Success &&
            data != nullptr && items == 1) {
            result = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
        }
        if (data != nullptr) XFree(data);
        return result;
    }

private:
    std::vector<unsigned char> property8(Window window, Atom property, Atom type) const {
        Atom actualType = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned char> result;
        // 1024 units of 32 bits make 4096 bytes; a longer property is cut there.
        if (XGetWindowProperty(display_, window, property, 0, 1024, False, type, &actualType, &format, &items,
                               &remaining, &data) == Success &&
            data != nullptr && format == 8) {
            result.assign(data, data + items);
        }
        if (data != nullptr) XFree(data);
        return result;
    }
    Display* display_;
};

}  // namespace windowtest
