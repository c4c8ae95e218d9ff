// The registered window classes and the live windows of the process.
//
// Window handles are small numbers that are never reused, so a handle kept
// after DestroyWindow is recognised as stale instead of naming a new window.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/messages/clock.h"
#include "platform/win32.h"

namespace platform::window {

struct WindowClass {
    std::u16string name;
    WNDCLASSW settings;  // lpszClassName points at `name`
    ATOM atom;
};

// The press that a second one within the double-click time and distance
// turns into a double click. Times from the X server and from the platform
// clock are not comparable, so each press remembers where its time came from.
struct LastPress {
    bool valid = false;
    bool serverTime = false;
    Milliseconds time = 0;
    int x = 0;
    int y = 0;
};

struct WindowRecord {
    HWND handle = nullptr;
    Window xWindow = 0;
    WNDPROC procedure = nullptr;
    UINT classStyle = 0;
    HBRUSH classBackground = nullptr;
    DWORD style = 0;
    LONG_PTR userData = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool invalid = false;  // a WM_PAINT is due
    bool eraseBackground = false;
    bool destroying = false;    // WM_DESTROY is being handled
    bool mapRequested = false;  // XMapWindow was called: a window manager may manage it now
    bool mapped = false;        // the X server shows it (MapNotify seen)
    bool topmost = false;
    bool fullScreen = false;
    bool focusWhenMapped = false;
    LastPress lastPress;
};

std::shared_ptr<WindowClass> findClass(std::u16string_view name);
std::shared_ptr<WindowClass> addClass(const WNDCLASSW& settings);
bool removeClass(std::u16string_view name);
bool classInUse(std::u16string_view name);

// Live windows, including one whose WM_DESTROY is being handled; null for
// null, stale or foreign handles.
WindowRecord* findWindow(HWND handle);
WindowRecord* findWindowByX(Window xWindow);
WindowRecord& addWindow(const std::shared_ptr<WindowClass>& windowClass);
void removeWindow(HWND handle);
// Handles of the live windows, oldest first.
std::vector<HWND> liveWindows();

// The X window of a message box being shown, which counts as ours when
// stacking decides whether a topmost window is covered by someone else.
void setMessageBoxWindow(Window xWindow);
bool isOwnXWindow(Window xWindow);

// Device contexts name the window they draw on; 0 is the whole screen.
HDC deviceContextOf(HWND handle);
HDC screenDeviceContext();
// The window behind a device context (null for the screen), and whether the
// device context is one we handed out and is still usable.
bool decodeDeviceContext(HDC deviceContext, HWND* window);

}  // namespace platform::window
