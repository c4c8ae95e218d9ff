// Paint requests, device contexts and the native handles EGL draws with.
#include "platform/system/real_calls.h"
#include "platform/win32.h"
#include "platform/window/egl_native.h"
#include "platform/window/window_registry.h"
#include "platform/window/x_display.h"

using namespace platform::window;

HDC platform::real::BeginPaint(HWND handle, PAINTSTRUCT* paint) {
    WindowRecord* window = findWindow(handle);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    // Tested before the flags are cleared, so a call that fails leaves the paint request pending.
    if (paint == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    *paint = PAINTSTRUCT{};
    // Both flags are taken and cleared before WM_ERASEBKGND is sent. If its handler invalidates
    // the window again, that new request survives for the next paint.
    const bool erase = window->eraseBackground;
    window->invalid = false;
    window->eraseBackground = false;
    paint->hdc = deviceContextOf(handle);
    // fErase tells the painter that the background still needs erasing.
    paint->fErase = erase && SendMessageW(handle, WM_ERASEBKGND, reinterpret_cast<WPARAM>(paint->hdc), 0) == 0
                        ? TRUE
                        : FALSE;
    // No partial area is recorded anywhere, so the painter is told to redraw the full client area.
    paint->rcPaint = RECT{0, 0, window->width, window->height};
    return paint->hdc;
}

// Nothing is left to do: BeginPaint has already cleared the request, and the device context only
// names a window.
BOOL EndPaint(HWND, const PAINTSTRUCT*) {
    return TRUE;
}

BOOL InvalidateRect(HWND handle, const RECT*, BOOL erase) {
    // Paint requests cover the whole client area; a partial rectangle is
    // painted as a whole one, which the full-window painter does anyway.
    if (handle == nullptr) {
        // Null means all our windows. The loop runs over a list of handles, each looked up again
        // in the nested call.
        for (HWND each : liveWindows()) InvalidateRect(each, nullptr, erase);
        return TRUE;
    }
    WindowRecord* window = findWindow(handle);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    window->invalid = true;
    // Only ever switched on here: an InvalidateRect with TRUE followed by one with FALSE still
    // erases at the next paint.
    if (erase) window->eraseBackground = true;
    return TRUE;
}

// Withdraws the pending paint together with its erase, whatever rectangle is given. Unlike
// InvalidateRect, it treats a null handle as an error.
BOOL ValidateRect(HWND handle, const RECT*) {
    WindowRecord* window = findWindow(handle);
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    window->invalid = false;
    window->eraseBackground = false;
    return TRUE;
}

HDC platform::real::GetDC(HWND handle) {
    if (handle == nullptr) {
        if (display() == nullptr) {
            SetLastError(ERROR_GEN_FAILURE);
            return nullptr;
        }
        return screenDeviceContext();
    }
    if (findWindow(handle) == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return deviceContextOf(handle);
}

// Frees nothing and only checks that the pair belongs together. A screen device context decodes to
// a null owner, so it must be released with a null handle, just as GetDC gave it out.
int platform::real::ReleaseDC(HWND handle, HDC deviceContext) {
    HWND owner = nullptr;
    if (!decodeDeviceContext(deviceContext, &owner) || owner != handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return 1;
}

// The two halves are filled independently: the device context decides the display, the handle
// decides the window. A bad argument leaves its own field empty and sets no error here.
platform::EglNativeTarget platform::eglNative(HDC deviceContext, HWND handle) {
    EglNativeTarget target{};
    HWND owner = nullptr;
    if (deviceContext != nullptr && decodeDeviceContext(deviceContext, &owner))
        target.display = openDisplay();
    if (const WindowRecord* window = findWindow(handle)) target.window = window->xWindow;
    return target;
}
