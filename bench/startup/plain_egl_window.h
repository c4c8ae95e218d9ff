// The common start of the bench's plain programs: a full-screen X window with
// EGL bound to it as the loader binds it (its 5-6-5 window configuration and
// an OpenGL ES 1.1 context), done the plainest way, with nothing of the
// loader's own code.
#pragma once

#include <EGL/egl.h>
#include <X11/Xlib.h>

struct PlainEglWindow {
    Display* display = nullptr;
    Window window = 0;
    EGLDisplay egl = EGL_NO_DISPLAY;
    EGLSurface surface = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;
};

// Opens the display, maps the window and makes the context current; false
// when a step fails.
inline bool openPlainEglWindow(PlainEglWindow& w) {
    w.display = XOpenDisplay(nullptr);
    if (w.display == nullptr) return false;
    const int screen = DefaultScreen(w.display);
    w.window =
        XCreateSimpleWindow(w.display, RootWindow(w.display, screen), 0, 0, DisplayWidth(w.display, screen),
                            DisplayHeight(w.display, screen), 0, 0, 0);
    XStoreName(w.display, w.window, "KT7 Splash Screen");
    XMapRaised(w.display, w.window);
    XFlush(w.display);

    w.egl = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(w.display));
    EGLint major = 0, minor = 0;
    if (!eglInitialize(w.egl, &major, &minor)) return false;
    const EGLint attributes[] = {
        EGL_RED_SIZE,   5,       EGL_GREEN_SIZE, 6, EGL_BLUE_SIZE, 5, EGL_ALPHA_SIZE, 0, EGL_SURFACE_TYPE,
        EGL_WINDOW_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(w.egl, attributes, &config, 1, &count) || count != 1) return false;
    w.surface = eglCreateWindowSurface(w.egl, config, w.window, nullptr);
    w.context = eglCreateContext(w.egl, config, EGL_NO_CONTEXT, nullptr);
    return eglMakeCurrent(w.egl, w.surface, w.surface, w.context) == EGL_TRUE;
}
