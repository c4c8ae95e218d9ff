// The floor of the loader's stack: the least a program can do to put a frame
// on this screen the way the loader does. A full-screen X window, EGL bound to
// it with the loader's 5-6-5 window configuration and an OpenGL ES 1.1
// context, one cleared frame presented. No pictures, no files. The time to its
// first eglSwapBuffers is what any program on this stack pays before it shows
// anything; bench/startup.sh puts the loader's against it.
//   floor_start
#include <EGL/egl.h>
#include <GLES/gl.h>
#include <X11/Xlib.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 64;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 1;
    const int screen = DefaultScreen(display);
    Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, DisplayWidth(display, screen),
                            DisplayHeight(display, screen), 0, 0, 0);
    XStoreName(display, window, "KT7 Splash Screen");
    XMapRaised(display, window);
    XFlush(display);

    EGLDisplay egl = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(display));
    EGLint major = 0, minor = 0;
    if (!eglInitialize(egl, &major, &minor)) return 1;
    const EGLint attributes[] = {
        EGL_RED_SIZE,   5,       EGL_GREEN_SIZE, 6, EGL_BLUE_SIZE, 5, EGL_ALPHA_SIZE, 0, EGL_SURFACE_TYPE,
        EGL_WINDOW_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(egl, attributes, &config, 1, &count) || count != 1) return 1;
    EGLSurface surface = eglCreateWindowSurface(egl, config, window, nullptr);
    EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, nullptr);
    if (!eglMakeCurrent(egl, surface, surface, context)) return 1;

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const bool presented = eglSwapBuffers(egl, surface) == EGL_TRUE;
    glFinish();

    eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(egl);
    XCloseDisplay(display);
    return presented ? 0 : 1;
}
