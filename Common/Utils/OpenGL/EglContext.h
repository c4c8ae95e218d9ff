// Binds OpenGL ES rendering to the loader's window through EGL.
#pragma once

#include <EGL/egl.h>

#include "platform/win32.h"

class EglContext {
public:
    EglContext();
    EglContext(const EglContext&) = delete;
    EglContext& operator=(const EglContext&) = delete;

    // Opens the display on the window's device context, picks a 5-6-5 window
    // configuration and makes a fresh context current. Raises on failure.
    void initialize(HWND windowHandle);
    // Presents the frame drawn since the last swap.
    void swapBuffers();
    // Releases the context, the display and the device context.
    void terminate();

private:
    HDC deviceContext;
    EGLDisplay display;
    EGLSurface surface;
    HWND windowHandle;
};
