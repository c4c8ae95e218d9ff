// The floor of the loader's stack: the least a program can do to put a frame
// on this screen the way the loader does. A full-screen X window, EGL bound to
// it with the loader's 5-6-5 window configuration and an OpenGL ES 1.1
// context, one cleared frame presented. No pictures, no files. The time to its
// first eglSwapBuffers is what any program on this stack pays before it shows
// anything; bench/startup.sh puts the loader's against it.
// With --splash the frame is instead a 1024 × 1024 picture stretched over the
// window as the loader draws its splash. The picture is made in memory in the
// texture's layout on a second core (no file, no decoding), so this is the
// least any program showing that splash pays: the floor, one upload and the
// first textured draw (where llvmpipe compiles its shaders).
//   floor_start [--splash]
#include <EGL/egl.h>
#include <GLES/gl.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "plain_egl_window.h"
#include "plain_texture.h"

namespace {

constexpr unsigned SplashSide = 1024;

bool drawSplash(Display* display, const std::vector<unsigned char>& pixels) {
    const PlainTexture splash = uploadPlainTexture(pixels.data(), SplashSide, SplashSide);
    if (splash.id == 0) return false;
    const int screen = DefaultScreen(display);
    const float width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
    beginPlainDrawing(width, height);
    drawPlainTexture(splash, 0, 0, width, height);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool splash = argc == 2 && std::strcmp(argv[1], "--splash") == 0;
    if (argc != 1 && !splash) {
        std::fprintf(stderr, "usage: %s [--splash]\n", argv[0]);
        return 64;
    }
    // The picture is filled on a second core while the window and EGL start,
    // as the loader decodes its own there. White, opaque: the content changes
    // neither the upload nor the draw.
    std::vector<unsigned char> pixels;
    std::thread filling([&pixels, splash] {
        if (splash) pixels.assign(static_cast<size_t>(SplashSide) * SplashSide * 4, 0xff);
    });
    PlainEglWindow plain;
    const bool opened = openPlainEglWindow(plain);
    filling.join();
    if (!opened) return 1;
    Display* display = plain.display;
    EGLDisplay egl = plain.egl;
    EGLSurface surface = plain.surface;

    if (splash) {
        if (!drawSplash(display, pixels)) return 1;
    } else {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    const bool presented = eglSwapBuffers(egl, surface) == EGL_TRUE;
    glFinish();

    eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(egl);
    XCloseDisplay(display);
    return presented ? 0 : 1;
}
