/*
 * Keeps a window's record and its paint flags in step when it is shown or resized.
 */
#include "platform/window/showing_and_sizing.h"

namespace platform::window {

void requestMap(Display* connection, WindowRecord& window) {
    window.mapRequested = true;
    window.invalid = true;
    window.eraseBackground = true;
    XMapWindow(connection, window.xWindow);
}

void takeClientSize(WindowRecord& window, int width, int height) {
    // A size already taken, such as the server's report of a resize SetWindowPos made, must not
    // cause a second paint.
    if (width == window.width && height == window.height) return;
    window.width = width;
    window.height = height;
    if ((window.classStyle & (CS_HREDRAW | CS_VREDRAW)) != 0) window.invalid = true;
}

}  // namespace platform::window
