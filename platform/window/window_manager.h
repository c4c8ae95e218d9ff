// Whether an EWMH window manager runs. It then owns stacking, focus and
// full-screen state, and we ask it through client messages.
//
// The answer is learned once and then followed through events instead of
// being asked of the server at every call (the foreground tick asks every
// 500 ms): a manager announces itself by naming its check window in
// _NET_SUPPORTING_WM_CHECK on the root window, and it is gone when that
// property changes or its check window is destroyed.
#pragma once

#include <X11/Xlib.h>

namespace platform::window {

// No request to the server once known, only a look at the events already
// read.
bool windowManagerRunning();

// Takes note of an event from the connection's queue that concerns the window
// manager; any other event is ignored. Whoever reads events passes them on.
void followWindowManager(const XEvent& event);

}  // namespace platform::window
