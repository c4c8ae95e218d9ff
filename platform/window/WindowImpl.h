// The window class library: a window object with a message map.
//
// A class derives from WindowImpl<Derived>, describes its window class with a
// static windowClassSettings(), and lists its handlers between BEGIN_MSG_MAP
// and END_MSG_MAP. The library registers the class on first use, routes the
// window procedure to the object and hands every message the map does not
// handle to DefWindowProcW. Handlers have the form
//     LRESULT handler(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
#pragma once

#include "platform/win32.h"

struct WindowClassSettings {
    LPCWSTR className;
    UINT style;
    LPCWSTR cursor;     // system cursor resource, e.g. IDC_ARROW
    HBRUSH background;  // e.g. reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)
};

#define BEGIN_MSG_MAP(theClass)                                                                       \
public:                                                                                               \
    bool processWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult) { \
        (void)hWnd;                                                                                   \
        BOOL bHandled = TRUE;

#define MESSAGE_HANDLER(msg, func)                      \
    if (uMsg == (msg)) {                                \
        bHandled = TRUE;                                \
        lResult = func(uMsg, wParam, lParam, bHandled); \
        if (bHandled) return true;                      \
    }

#define END_MSG_MAP() \
    return false;     \
    }

template <class Derived>
class WindowImpl {
public:
    HWND m_hWnd = nullptr;

    WindowImpl() = default;
    WindowImpl(const WindowImpl&) = delete;
    WindowImpl& operator=(const WindowImpl&) = delete;

    // A platform window that outlives its object (an error left the message
    // loop) is destroyed here, after the object is unhooked from it: no
    // message reaches an object that is being destroyed.
    ~WindowImpl() {
        if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
            HWND window = m_hWnd;
            SetWindowLongPtrW(window, GWL_USERDATA, 0);
            m_hWnd = nullptr;
            DestroyWindow(window);
        }
    }

    // Registers the window class once, then creates the window; WM_CREATE
    // reaches the object before this returns. Returns null on failure.
    HWND Create(HWND parent, const RECT& rect, LPCWSTR windowName, DWORD style, DWORD exStyle = 0,
                HMENU menu = nullptr, LPVOID createParam = nullptr) {
        if (!registerClass()) return nullptr;
        creating() = this;
        HWND window = CreateWindowExW(exStyle, Derived::windowClassSettings().className, windowName, style,
                                      rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
                                      parent, menu, GetModuleHandleW(nullptr), createParam);
        creating() = nullptr;
        return window;
    }

private:
    static WindowImpl*& creating() {
        static thread_local WindowImpl* object = nullptr;
        return object;
    }

    static bool registerClass() {
        WNDCLASSW existing{};
        const WindowClassSettings settings = Derived::windowClassSettings();
        if (GetClassInfoW(GetModuleHandleW(nullptr), settings.className, &existing)) return true;
        WNDCLASSW windowClass{};
        windowClass.style = settings.style;
        windowClass.lpfnWndProc = &WindowImpl::windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, settings.cursor);
        windowClass.hbrBackground = settings.background;
        windowClass.lpszClassName = settings.className;
        return RegisterClassW(&windowClass) != 0;
    }

    static LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* object = reinterpret_cast<WindowImpl*>(GetWindowLongPtrW(window, GWL_USERDATA));
        if (object == nullptr && creating() != nullptr) {
            object = creating();
            creating() = nullptr;
            object->m_hWnd = window;
            SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(object));
        }
        if (object == nullptr) return DefWindowProcW(window, message, wParam, lParam);

        LRESULT result = 0;
        const bool handled =
            static_cast<Derived*>(object)->processWindowMessage(window, message, wParam, lParam, result);
        if (!handled) result = DefWindowProcW(window, message, wParam, lParam);
        if (message == WM_DESTROY) {
            // The platform window is gone once WM_DESTROY has been handled.
            SetWindowLongPtrW(window, GWL_USERDATA, 0);
            object->m_hWnd = nullptr;
        }
        return result;
    }
};
