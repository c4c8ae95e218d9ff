// Creation, destruction and default handling of windows.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <unistd.h>

#include <string>

#include "platform/messages/message_queue.h"
#include "platform/messages/timers.h"
#include "platform/system/real_calls.h"
#include "platform/text/utf8.h"
#include "platform/win32.h"
#include "platform/window/background_erasing.h"
#include "platform/window/monitors.h"
#include "platform/window/showing_and_sizing.h"
#include "platform/window/stacking_and_focus.h"
#include "platform/window/window_registry.h"
#include "platform/window/x_display.h"

using namespace platform::window;

namespace {

constexpr long inputEvents = ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask |
                             VisibilityChangeMask | FocusChangeMask;

void setClassHint(Display* connection, Window xWindow, std::u16string_view className) {
    std::string name = platform::utf16ToUtf8(className);
    XClassHint hint{name.data(), name.data()};
    XSetClassHint(connection, xWindow, &hint);
}

// Our windows have no caption style: a window manager must not add a frame.
void removeDecorations(Display* connection, Window xWindow) {
    const long hints[5] = {2 /* decorations field valid */, 0, 0 /* no decorations */, 0, 0};
    XChangeProperty(connection, xWindow, atoms().motifWmHints, atoms().motifWmHints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 5);
}

void setPlacementHints(Display* connection, Window xWindow, int x, int y, int width, int height) {
    XSizeHints* size = XAllocSizeHints();
    size->flags = USPosition | USSize | PPosition | PSize;
    size->x = x;
    size->y = y;
    size->width = width;
    size->height = height;
    XSetWMNormalHints(connection, xWindow, size);
    XFree(size);
    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint | StateHint;
    hints->input = True;
    hints->initial_state = NormalState;
    XSetWMHints(connection, xWindow, hints);
    XFree(hints);
}

bool coversAMonitor(int x, int y, int width, int height) {
    for (const MonitorArea& monitor : queryMonitors()) {
        const RECT& rect = monitor.rect;
        if (rect.left == x && rect.top == y && rect.right - rect.left == width &&
            rect.bottom - rect.top == height) {
            return true;
        }
    }
    return false;
}

Cursor arrowCursor(Display* connection) {
    static Cursor cursor = XCreateFontCursor(connection, XC_left_ptr);
    return cursor;
}

Window createXWindow(Display* connection, const WindowRecord& window, const WNDCLASSW& settings, HWND owner) {
    XSetWindowAttributes attributes{};
    unsigned long mask = CWEventMask | CWBackPixmap;
    attributes.event_mask = inputEvents;
    // No background, whatever the class brush: the server then paints nothing
    // at a map or an exposure, and the screen keeps what was there until the
    // window procedure draws. The brush is painted only when WM_ERASEBKGND
    // reaches DefWindowProcW; a GL window that erases nothing shows no white
    // between its map and its first frame.
    attributes.background_pixmap = None;
    if (settings.hCursor != nullptr) {
        attributes.cursor = arrowCursor(connection);
        mask |= CWCursor;
    }
    // The default visual and depth: EGL renders into this window.
    const Window xWindow =
        XCreateWindow(connection, DefaultRootWindow(connection), window.x, window.y,
                      static_cast<unsigned>(window.width), static_cast<unsigned>(window.height), 0,
                      CopyFromParent, InputOutput, CopyFromParent, mask, &attributes);
    if (xWindow == 0) return 0;
    Atom protocols[] = {atoms().wmDeleteWindow};
    XSetWMProtocols(connection, xWindow, protocols, 1);
    const long pid = getpid();
    XChangeProperty(connection, xWindow, atoms().netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    setPlacementHints(connection, xWindow, window.x, window.y, window.width, window.height);
    setClassHint(connection, xWindow, settings.lpszClassName);
    removeDecorations(connection, xWindow);
    if (const WindowRecord* ownerRecord = findWindow(owner))
        XSetTransientForHint(connection, xWindow, ownerRecord->xWindow);
    return xWindow;
}

// A new visible window is the active one, as on the device: it takes the
// keyboard once shown (without a window manager nobody else would give it).
void mapWindow(Display* connection, WindowRecord& window) {
    window.focusWhenMapped = true;
    requestMap(connection, window);
    if (window.topmost) XRaiseWindow(connection, window.xWindow);
    XFlush(connection);
}

// The window whose long value at `index` is asked for; null, with the last
// error set, for a bad handle or an index other than the user data.
WindowRecord* windowWithLong(HWND handle, int index) {
    WindowRecord* window = findWindow(handle);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    if (index != GWL_USERDATA) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return window;
}

}  // namespace

HWND platform::real::CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                                     int y, int width, int height, HWND parent, HMENU menu,
                                     HINSTANCE instance, LPVOID param) {
    if (className == nullptr || IS_INTRESOURCE(className)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const auto windowClass = findClass(className);
    if (windowClass == nullptr) {
        SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
        return nullptr;
    }
    if (parent != nullptr && findWindow(parent) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    Display* connection = display();
    if (connection == nullptr) {
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    WindowRecord& window = addWindow(windowClass);
    const HWND handle = window.handle;
    window.style = style;
    window.x = x;
    window.y = y;
    window.width = width > 0 ? width : 1;
    window.height = height > 0 ? height : 1;
    window.fullScreen = coversAMonitor(x, y, width, height);
    window.xWindow = createXWindow(connection, window, windowClass->settings, parent);
    if (window.xWindow == 0) {
        removeWindow(handle);
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    const std::u16string title = windowName == nullptr ? std::u16string() : std::u16string(windowName);
    setWindowTitle(connection, window.xWindow, title);
    writeWindowStateProperty(window);

    CREATESTRUCTW create{};
    create.lpCreateParams = param;
    create.hInstance = instance;
    create.hMenu = menu;
    create.hwndParent = parent;
    create.cy = height;
    create.cx = width;
    create.y = y;
    create.x = x;
    create.style = static_cast<LONG>(style);
    create.lpszName = title.c_str();
    create.lpszClass = windowClass->name.c_str();
    create.dwExStyle = exStyle;
    LRESULT created = -1;
    try {
        created = window.procedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create));
    } catch (...) {
        // An exception from the handler leaves no half-made window behind.
        if (findWindow(handle) != nullptr) DestroyWindow(handle);
        throw;
    }
    // The handler may have destroyed the window itself; `window` is then gone.
    if (findWindow(handle) == nullptr) {
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    if (created == -1) {
        DestroyWindow(handle);
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    if ((style & WS_VISIBLE) != 0) mapWindow(connection, window);
    XFlush(connection);
    return handle;
}

BOOL DestroyWindow(HWND handle) {
    WindowRecord* window = findWindow(handle);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (window->destroying) return TRUE;  // asked again from inside its WM_DESTROY
    window->destroying = true;
    stopTimersOf(handle);
    dropMessagesFor(handle);
    Display* connection = openDisplay();
    if (connection != nullptr) {
        XUnmapWindow(connection, window->xWindow);
        XFlush(connection);
    }
    // The window goes, and its timers and messages with it (also those the
    // handler made), even when the handler throws.
    struct Teardown {
        HWND handle;
        Display* connection;
        ~Teardown() {
            stopTimersOf(handle);
            dropMessagesFor(handle);
            if (connection != nullptr) {
                XDestroyWindow(connection, findWindow(handle)->xWindow);
                XFlush(connection);
            }
            removeWindow(handle);
        }
    } teardown{handle, connection};
    window->procedure(handle, WM_DESTROY, 0, 0);
    return TRUE;
}

// Still true while WM_DESTROY is handled: the window exists until then.
BOOL IsWindow(HWND handle) {
    return findWindow(handle) != nullptr ? TRUE : FALSE;
}

LRESULT DefWindowProcW(HWND handle, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_CLOSE:
            DestroyWindow(handle);
            return 0;
        case WM_PAINT: {
            // A window that does not paint must still stop asking for it.
            PAINTSTRUCT paint;
            if (BeginPaint(handle, &paint) != nullptr) EndPaint(handle, &paint);
            return 0;
        }
        case WM_ERASEBKGND:
            return eraseWithClassBrush(handle, reinterpret_cast<HDC>(wParam));
        default:
            return 0;
    }
}

LONG_PTR SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
    WindowRecord* window = windowWithLong(handle, index);
    if (window == nullptr) return 0;
    // A previous value of 0 is not a failure: the last error tells them apart.
    SetLastError(ERROR_SUCCESS);
    const LONG_PTR previous = window->userData;
    window->userData = value;
    return previous;
}

LONG_PTR GetWindowLongPtrW(HWND handle, int index) {
    const WindowRecord* window = windowWithLong(handle, index);
    if (window == nullptr) return 0;
    return window->userData;
}
