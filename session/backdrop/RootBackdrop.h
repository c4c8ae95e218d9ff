// The root window's background, kept by the X server after its painter ends.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "Picture.h"

namespace backdrop {

// Stretches `picture` over the default screen (as the loader draws it),
// makes it the root window's background and paints it. The pixmap outlives
// this client (RetainPermanent), so the root shows the picture wherever no
// window covers it, until the server ends; a backdrop set before by this
// program (or by xsetroot, through the same _XSETROOT_ID convention) is
// freed. Closes nothing; false with `error` on failure.
bool setRootBackdrop(Display* display, const Picture& picture, std::string& error);

}  // namespace backdrop
