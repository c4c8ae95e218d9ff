#include "tests/support/GlTestContext.h"

#include <EGL/egl.h>
#include <GLES/gl.h>

#include <cstring>
#include <stdexcept>

namespace {

constexpr const char16_t* kClassName = u"KT7 GL Test Window";

LRESULT testWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        // The tests draw when they want to; painting only validates.
        ValidateRect(window, nullptr);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Mesa unloads its driver when the last EGL display is terminated, and every
// test terminates its own. One display of our own, initialised for the whole
// test process, keeps the driver loaded: tests then do not pay for loading it
// again, and the leak checker can still name the driver's own allocations.
void keepGlDriverLoaded() {
    static const bool loaded = [] {
        const EGLDisplay display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
        return display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr) == EGL_TRUE;
    }();
    (void)loaded;
}

void registerTestClass() {
    WNDCLASSW existing{};
    if (GetClassInfoW(GetModuleHandleW(nullptr), kClassName, &existing)) return;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = testWindowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    if (RegisterClassW(&windowClass) == 0) throw std::runtime_error("cannot register the test window class");
}

}  // namespace

GlTestContext::GlTestContext(int width, int height)
    : window_(nullptr), width_(width), height_(height), terminated_(false) {
    keepGlDriverLoaded();
    registerTestClass();
    window_ = CreateWindowExW(0, kClassName, u"KT7 GL test", WS_POPUP | WS_VISIBLE, 0, 0, width, height,
                              nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (window_ == nullptr) throw std::runtime_error("cannot create the test window");
    try {
        egl_.initialize(window_);
    } catch (...) {
        DestroyWindow(window_);
        throw;
    }
}

GlTestContext::~GlTestContext() {
    if (!terminated_) {
        try {
            egl_.terminate();
        } catch (const std::exception&) {
            // A test that broke the context has already failed on its own.
        }
    }
    DestroyWindow(window_);
}

void GlTestContext::terminate() {
    terminated_ = true;
    egl_.terminate();
}

std::vector<uint8_t> GlTestContext::readPixels() const {
    const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
    std::vector<uint8_t> bottomUp(rowBytes * static_cast<std::size_t>(height_));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    if (glGetError() != GL_NO_ERROR) throw std::runtime_error("glReadPixels failed");
    std::vector<uint8_t> topDown(bottomUp.size());
    for (int row = 0; row < height_; ++row) {
        std::memcpy(topDown.data() + rowBytes * static_cast<std::size_t>(row),
                    bottomUp.data() + rowBytes * static_cast<std::size_t>(height_ - 1 - row), rowBytes);
    }
    return topDown;
}

Rgb GlTestContext::readPixel(int x, int y) const {
    uint8_t pixel[4] = {};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, height_ - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    if (glGetError() != GL_NO_ERROR) throw std::runtime_error("glReadPixels failed");
    return Rgb{pixel[0], pixel[1], pixel[2]};
}
