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

#include "plain_egl_window.h"

int main(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 64;
    }
    PlainEglWindow plain;
    if (!openPlainEglWindow(plain)) return 1;
    Display* display = plain.display;
    EGLDisplay egl = plain.egl;
    EGLSurface surface = plain.surface;

    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    const bool presented = eglSwapBuffers(egl, surface) == EGL_TRUE;
    glFinish();

    eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(egl);
    XCloseDisplay(display);
    return presented ? 0 : 1;
}
