// Stacking, focus and full-screen state of our windows, with or without a
// window manager: EWMH requests where one runs, plain X requests otherwise.
#pragma once

#include "platform/window/window_registry.h"

namespace platform::window {

// Writes _NET_WM_STATE (full screen, above) for a window that is not mapped
// yet; a window manager reads it when the window is mapped.
void writeWindowStateProperty(const WindowRecord& window);

// Makes the topmost flag take effect now.
void applyTopmost(WindowRecord& window);

// Without a window manager nobody keeps a topmost window above the windows
// mapped later (the started application's, say): when another program's
// window lies above it, it is raised again.
void keepAboveOtherPrograms(WindowRecord& window);

// Raises the window and gives it the keyboard; focus waits for the map when
// the window is not shown yet.
void bringToForeground(WindowRecord& window);

// The window has become visible on the server.
void windowMapped(WindowRecord& window);

}  // namespace platform::window
