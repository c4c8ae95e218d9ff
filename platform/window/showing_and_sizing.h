// What every path that shows or resizes a window does the same way, whether
// the program asked for it (CreateWindowExW, SetWindowPos) or the X server
// reports it (ConfigureNotify).
#pragma once

#include "platform/window/window_registry.h"

namespace platform::window {

// Asks the server to show the window; the first paint is due and erases the
// background.
void requestMap(Display* connection, WindowRecord& window);

// Takes the window's new client size; a class that redraws on resize
// (CS_HREDRAW, CS_VREDRAW) is then due for a paint.
void takeClientSize(WindowRecord& window, int width, int height);

}  // namespace platform::window
