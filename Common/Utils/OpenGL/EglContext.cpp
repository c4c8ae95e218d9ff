/*
 * Ties a window to EGL so that OpenGL ES calls draw into it. Setup runs from device context to
 * display, configuration, surface and current context, each step using the handles before it. The
 * display and surface stay in members for presenting and shutdown, so initialize must succeed
 * before swapBuffers is called. Failures surface as std::runtime_error.
 */
#include "Common/Utils/OpenGL/EglContext.h"

#include <cstdio>
#include <stdexcept>

#include "platform/window/egl_native.h"

namespace {

// eglGetError describes the latest EGL call on this thread and resets the code, so this must
// directly follow the call it names. The code prints in decimal: EGL_BAD_ALLOC, 0x3003, after
// eglCreateContext gives "eglCreateContext failed (12291).".
void checkEglError(const char* callName) {
    const EGLint code = eglGetError();
    if (code == EGL_SUCCESS) return;
    char text[256];
    std::snprintf(text, sizeof text, "%s failed (%d).\n", callName, static_cast<int>(code));
    throw std::runtime_error(text);
}

}  // namespace

EglContext::EglContext()
    : deviceContext(nullptr), display(EGL_NO_DISPLAY), surface(EGL_NO_SURFACE), windowHandle(nullptr) {}

void EglContext::initialize(HWND window) {
    windowHandle = window;
    deviceContext = GetDC(windowHandle);
    if (deviceContext == nullptr) throw std::runtime_error("Failed to create the device context");

    display = eglGetDisplay(platform::eglNative(deviceContext, nullptr).display);
    if (display == EGL_NO_DISPLAY) display = eglGetDisplay(EGL_DEFAULT_DISPLAY);

    EGLint major = 0;
    EGLint minor = 0;
    if (eglInitialize(display, &major, &minor) == EGL_FALSE)
        throw std::runtime_error("eglInitialize() failed.");

    // The colour sizes are minimums, so the chosen configuration may have deeper channels than
    // 5-6-5.
    const EGLint attributes[] = {
        EGL_RED_SIZE,   5,       EGL_GREEN_SIZE, 6, EGL_BLUE_SIZE, 5, EGL_ALPHA_SIZE, 0, EGL_SURFACE_TYPE,
        EGL_WINDOW_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    // EGL reports success with a count of 0 when nothing matches, hence the separate count test.
    if (eglChooseConfig(display, attributes, &config, 1, &count) == EGL_FALSE || count != 1) {
        throw std::runtime_error("eglChooseConfig() failed.");
    }

    surface =
        eglCreateWindowSurface(display, config, platform::eglNative(nullptr, windowHandle).window, nullptr);
    if (surface == EGL_NO_SURFACE) {
        // Some drivers want no native window at all; only the second failure counts.
        eglGetError();
        surface = eglCreateWindowSurface(display, config, 0, nullptr);
    }
    checkEglError("eglCreateWindowSurface");

    // The handle stays local: once made current, the context is reached through the thread's
    // binding, and terminate needs only the display to let it go.
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context == EGL_NO_CONTEXT) {
        // Mesa 25 (Debian 13) makes no OpenGL ES 1 context (EGL_BAD_ALLOC) but
        // still makes OpenGL compatibility contexts: their fixed-function
        // pipeline has every call the loader makes, and the ES 1 library's
        // entry points reach it through libglvnd's dispatch. Only the second
        // failure counts.
        eglGetError();
        // If the bind itself fails, its error code is still pending, so the check below raises
        // under the name eglCreateContext.
        if (eglBindAPI(EGL_OPENGL_API) == EGL_TRUE)
            context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    }
    checkEglError("eglCreateContext");

    eglMakeCurrent(display, surface, surface, context);
    checkEglError("eglMakeCurrent");
}

void EglContext::swapBuffers() {
    eglSwapBuffers(display, surface);
    checkEglError("eglSwapBuffers");
}

void EglContext::terminate() {
    // EGL defers destroying a context or surface that is still current, so both are unbound before
    // eglTerminate.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    checkEglError("eglMakeCurrent");
    eglTerminate(display);
    checkEglError("eglTerminate");
    if (deviceContext != nullptr && ReleaseDC(windowHandle, deviceContext) == 0) {
        throw std::runtime_error("Error on ReleaseDC call");
    }
}
