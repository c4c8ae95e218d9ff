// The device's virtual-key codes for X key symbols.
#pragma once

#include <X11/Xlib.h>

#include "platform/win32.h"

namespace platform::window {

// 0 for keys the device has no code for.
WPARAM virtualKeyFromKeysym(KeySym symbol);

}  // namespace platform::window
