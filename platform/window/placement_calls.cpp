// Position, size, stacking and focus of windows.
#include <X11/Xlib.h>

#include "platform/system/real_calls.h"
#include "platform/win32.h"
#include "platform/window/showing_and_sizing.h"
#include "platform/window/stacking_and_focus.h"
#include "platform/window/window_registry.h"
#include "platform/window/x_display.h"

using namespace platform::window;

namespace {

WindowRecord* liveWindow(HWND handle) {
    WindowRecord* window = findWindow(handle);
    if (window == nullptr) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return window;
}

// The live window whose rectangle is asked for into `rect`; null, with the
// last error set, for a bad handle or no rectangle.
const WindowRecord* windowForRect(HWND handle, const RECT* rect) {
    const WindowRecord* window = liveWindow(handle);
    // The handle is judged first, so a bad handle with a null rectangle reports the handle.
    if (window != nullptr && rect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return window;
}

}  // namespace

// Applies each part that the flags do not exclude, first to the record and then to the server.
// Without a connection the record still takes the new position and size, and the call succeeds.
BOOL platform::real::SetWindowPos(HWND handle, HWND insertAfter, int x, int y, int width, int height,
                                  UINT flags) {
    WindowRecord* window = liveWindow(handle);
    if (window == nullptr) return FALSE;
    Display* connection = openDisplay();
    if ((flags & SWP_NOMOVE) == 0) {
        window->x = x;
        window->y = y;
        if (connection != nullptr) XMoveWindow(connection, window->xWindow, x, y);
    }
    if ((flags & SWP_NOSIZE) == 0) {
        // X refuses windows of zero width or height, so 0 or a negative size becomes 1;
        // CreateWindowExW applies the same minimum.
        const int newWidth = width > 0 ? width : 1;
        const int newHeight = height > 0 ? height : 1;
        takeClientSize(*window, newWidth, newHeight);
        if (connection != nullptr) {
            XResizeWindow(connection, window->xWindow, static_cast<unsigned>(newWidth),
                          static_cast<unsigned>(newHeight));
        }
    }
    if ((flags & SWP_NOZORDER) == 0) {
        // Topmost is a lasting flag in the record that applyTopmost puts into effect, whereas
        // HWND_TOP raises the window once and leaves the flag alone.
        if (insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) {
            window->topmost = insertAfter == HWND_TOPMOST;
            applyTopmost(*window);
        } else if (insertAfter == HWND_TOP && connection != nullptr) {
            XRaiseWindow(connection, window->xWindow);
        }
    }
    // Comes after the move and resize, so the window first appears at its new place.
    // `mapRequested` keeps a repeated SWP_SHOWWINDOW from asking for the map, and the first paint
    // that goes with it, again.
    if ((flags & SWP_SHOWWINDOW) != 0 && !window->mapRequested && connection != nullptr) {
        requestMap(connection, *window);
    }
    // Xlib buffers requests; one flush sends all of the above together.
    if (connection != nullptr) XFlush(connection);
    return TRUE;
}

BOOL platform::real::SetForegroundWindow(HWND handle) {
    WindowRecord* window = liveWindow(handle);
    if (window == nullptr) return FALSE;
    // The focus may be given only later, when the window is mapped, so TRUE does not mean that it
    // already has the keyboard.
    bringToForeground(*window);
    return TRUE;
}

HWND GetForegroundWindow() {
    Display* connection = openDisplay();
    if (connection == nullptr) return nullptr;
    Window focus = 0;
    int revert = 0;
    // Waits for the server's reply. The focus may also be on no window or on another program's,
    // which has no record here and gives null.
    XGetInputFocus(connection, &focus, &revert);
    const WindowRecord* window = findWindowByX(focus);
    return window == nullptr ? nullptr : window->handle;
}

BOOL platform::real::GetClientRect(HWND handle, RECT* rect) {
    const WindowRecord* window = windowForRect(handle, rect);
    if (window == nullptr) return FALSE;
    *rect = RECT{0, 0, window->width, window->height};
    return TRUE;
}

BOOL GetWindowRect(HWND handle, RECT* rect) {
    const WindowRecord* window = windowForRect(handle, rect);
    if (window == nullptr) return FALSE;
    // The recorded position serves until the window is mapped; after that the server is asked
    // where the window's top left corner lies on the root window. At (100, 50) with a size of 640
    // x 480 the result is {100, 50, 740, 530}.
    int x = window->x;
    int y = window->y;
    // A window manager may have placed the window elsewhere than asked.
    if (Display* connection = openDisplay(); connection != nullptr && window->mapped) {
        Window child = 0;
        XTranslateCoordinates(connection, window->xWindow, DefaultRootWindow(connection), 0, 0, &x, &y,
                              &child);
    }
    *rect = RECT{x, y, x + window->width, y + window->height};
    return TRUE;
}

// Stores the edges as given, without sorting them: a left greater than right stays that way.
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (rect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}
