// The message box as a modal X11 dialog: caption as title, the text, an OK
// button. Enter, Escape, Space, a click on OK or the window manager's close
// button end it; so does a termination signal, whose WM_CLOSE must not wait
// for someone to press OK.
#pragma once

#include <string_view>

#include "platform/win32.h"

namespace platform::window {

// Shows the dialog and returns when it is closed; false, without showing
// anything, when there is no display. Other windows' events wait in the
// queue meanwhile; no window procedure runs while the box is up.
bool showMessageBoxWindow(HWND owner, std::u16string_view caption, std::u16string_view text);

}  // namespace platform::window
