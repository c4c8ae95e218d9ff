// Turns what the X server reports into the window messages of the queue.
#pragma once

#include "platform/window/window_registry.h"

namespace platform::window {

// Handles every X event that has arrived, without waiting.
void processPendingXEvents();

// Waits for the server to answer everything sent so far; true when events
// arrived meanwhile.
bool syncWithServer();

// A press of the first button at client coordinates: WM_LBUTTONDOWN, or
// WM_LBUTTONDBLCLK when the class asks for double clicks and the previous
// press was close enough in time and place. `serverTime` tells whether
// `time` is an X server timestamp or the platform clock.
void queueButtonPress(WindowRecord& window, int x, int y, Milliseconds time, bool serverTime);

void queueKeyPress(WindowRecord& window, WPARAM virtualKey, unsigned int scanCode);

}  // namespace platform::window
