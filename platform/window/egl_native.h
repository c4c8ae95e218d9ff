// Hands EGL the native objects behind a device context and a window.
#pragma once

#include <EGL/egl.h>

#include "platform/win32.h"

namespace platform {

struct EglNativeTarget {
    EGLNativeDisplayType display;  // null when the device context is unknown
    EGLNativeWindowType window;    // 0 when the window is null or unknown
};

// The X display behind `deviceContext` and the X window behind `window`;
// either argument may be null.
EglNativeTarget eglNative(HDC deviceContext, HWND window);

}  // namespace platform
