// What DefWindowProcW does with WM_ERASEBKGND.
//
// The X server paints no background for our windows, so the class brush
// reaches the screen only here: a window procedure that handles
// WM_ERASEBKGND itself and draws nothing leaves on the screen what was there.
#pragma once

#include "platform/win32.h"

namespace platform::window {

// Fills the window that `deviceContext` draws on with the class brush of
// `window`. Nonzero when the class has a brush (the background counts as
// erased), 0 when it has none and the painter still has to erase.
LRESULT eraseWithClassBrush(HWND window, HDC deviceContext);

}  // namespace platform::window
