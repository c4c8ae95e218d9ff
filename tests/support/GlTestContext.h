// A real X window bound to OpenGL ES through the loader's EglContext, for
// tests that draw and read the pixels back.
#pragma once

#include <cstdint>
#include <vector>

#include "Common/Utils/OpenGL/EglContext.h"
#include "platform/win32.h"

struct Rgb {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    bool operator==(const Rgb&) const = default;
};

class GlTestContext {
public:
    // Opens a visible window of the given client size through the platform
    // layer and makes a GL context current on it. Raises when it cannot.
    explicit GlTestContext(int width = 800, int height = 480);
    // Terminates EGL (if the test has not) and destroys the window.
    ~GlTestContext();
    GlTestContext(const GlTestContext&) = delete;
    GlTestContext& operator=(const GlTestContext&) = delete;

    HWND window() const { return window_; }
    EglContext& egl() { return egl_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // The drawn colour at window coordinates (x right, y down from the
    // top-left corner), read from the frame being drawn.
    Rgb readPixel(int x, int y) const;
    // Every pixel, rows top first, 4 bytes each (red, green, blue, alpha).
    std::vector<uint8_t> readPixels() const;
    // Like terminate on the EglContext, but remembered so the destructor
    // does not terminate again.
    void terminate();

private:
    HWND window_;
    EglContext egl_;
    int width_;
    int height_;
    bool terminated_;
};
