#include "platform/window/background_erasing.h"

#include <cstdint>
#include <optional>

#include "platform/window/window_registry.h"
#include "platform/window/x_display.h"

namespace platform::window {
namespace {

struct Rgb {
    unsigned short red;
    unsigned short green;
    unsigned short blue;
};

// Class brushes are system colours, named as COLOR_xxx + 1. Only the colours
// that our classes name are known; any other brush paints nothing, as
// FillRect does with a brush that it does not know.
std::optional<Rgb> brushColour(HBRUSH brush) {
    const std::intptr_t systemColour = reinterpret_cast<std::intptr_t>(brush) - 1;
    switch (systemColour) {
        case COLOR_WINDOW:
            return Rgb{0xFFFF, 0xFFFF, 0xFFFF};
        default:
            return std::nullopt;
    }
}

std::optional<unsigned long> pixelOf(Display* connection, const Rgb& colour) {
    XColor exact{};
    exact.red = colour.red;
    exact.green = colour.green;
    exact.blue = colour.blue;
    if (XAllocColor(connection, DefaultColormap(connection, DefaultScreen(connection)), &exact) == 0)
        return std::nullopt;
    return exact.pixel;
}

}  // namespace

LRESULT eraseWithClassBrush(HWND handle, HDC deviceContext) {
    const WindowRecord* window = findWindow(handle);
    if (window == nullptr || window->classBackground == nullptr) return 0;
    // As with FillRect on the device, a device context or brush that cannot
    // paint leaves the window as it is; the brush still counts as erasing.
    HWND drawnOn = nullptr;
    const WindowRecord* target = decodeDeviceContext(deviceContext, &drawnOn) ? findWindow(drawnOn) : nullptr;
    const std::optional<Rgb> colour = brushColour(window->classBackground);
    Display* connection = openDisplay();
    if (target == nullptr || !colour || connection == nullptr) return 1;
    const std::optional<unsigned long> pixel = pixelOf(connection, *colour);
    if (!pixel) return 1;
    GC gc = XCreateGC(connection, target->xWindow, 0, nullptr);
    XSetForeground(connection, gc, *pixel);
    XFillRectangle(connection, target->xWindow, gc, 0, 0, static_cast<unsigned>(target->width),
                   static_cast<unsigned>(target->height));
    XFreeGC(connection, gc);
    XFlush(connection);
    return 1;
}

}  // namespace platform::window
