// Keeps Mesa's driver loaded for the whole test process.
#pragma once

#include <EGL/egl.h>

namespace kt7test {

// Mesa unloads its driver when the last EGL display is terminated, and every
// loader window terminates its own when it is destroyed. One display of the
// test process, initialised once, keeps the driver loaded, so the leak checker
// can still name the driver's own allocations.
inline void keepGlDriverLoaded() {
    static const bool loaded = [] {
        const EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        return display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE;
    }();
    (void)loaded;
}

}  // namespace kt7test
