// What a second X client sees on the screen, and plain windows of one colour
// that it puts there: a known picture for the platform's windows to cover.
#pragma once

// Before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "platform/win32.h"

namespace testsupport {

// Colours are 0xRRGGBB: the test display is 24-bit TrueColor.
inline std::string hexColour(unsigned long colour) {
    char text[8];
    std::snprintf(text, sizeof text, "%06lx", colour & 0xFFFFFF);
    return text;
}

struct ImageDestroyer {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using ScreenImage = std::unique_ptr<XImage, ImageDestroyer>;

// What the screen shows in `area`, read in one request; null when it cannot
// be read.
inline ScreenImage grabScreen(Display* display, const RECT& area) {
    return ScreenImage(XGetImage(display, DefaultRootWindow(display), area.left, area.top,
                                 static_cast<unsigned>(area.right - area.left),
                                 static_cast<unsigned>(area.bottom - area.top), AllPlanes, ZPixmap));
}

inline unsigned long colourAt(XImage& image, int x, int y) {
    return XGetPixel(&image, x, y) & 0xFFFFFF;
}

// The distinct colours of the image, in hex and in order, such as "204080"
// or "000000 ffffff".
inline std::string coloursIn(XImage& image) {
    std::set<unsigned long> colours;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) colours.insert(colourAt(image, x, y));
    }
    std::string listed;
    for (unsigned long colour : colours) listed += (listed.empty() ? "" : " ") + hexColour(colour);
    return listed;
}

inline std::string coloursIn(Display* display, const RECT& area) {
    const ScreenImage image = grabScreen(display, area);
    return image ? coloursIn(*image) : "no image";
}

// A window of one colour made with plain Xlib, which the server paints
// itself; no window manager frames or moves it.
class PlainWindow {
public:
    PlainWindow(Display* display, const RECT& area, unsigned long colour) : display_(display) {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = colour;
        attributes.override_redirect = True;
        window_ = XCreateWindow(display, DefaultRootWindow(display), area.left, area.top,
                                static_cast<unsigned>(area.right - area.left),
                                static_cast<unsigned>(area.bottom - area.top), 0, CopyFromParent, InputOutput,
                                CopyFromParent, CWBackPixel | CWOverrideRedirect, &attributes);
    }
    ~PlainWindow() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }
    PlainWindow(const PlainWindow&) = delete;
    PlainWindow& operator=(const PlainWindow&) = delete;

    void show() {
        XMapRaised(display_, window_);
        XSync(display_, False);
    }
    void hide() {
        XUnmapWindow(display_, window_);
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_;
};

}  // namespace testsupport
