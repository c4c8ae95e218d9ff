// The root window's background, kept by the X server after its painter ends.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "Picture.h"

namespace backdrop {

// What tells one picture file from another without reading it: its device,
// inode, size and modification time. A package upgrade replaces the file
// (a new inode), an edit changes its time. Empty when the file cannot be
// looked at.
std::string pictureIdentity(const std::string& path);

// Stretches `picture` over the default screen (as the loader draws it),
// makes it the root window's background and paints it. The root shows the
// picture wherever no window covers it until another background is set or
// the server ends: the server holds the root's background pixmap itself, so
// it stays after its client frees it or ends. RetainPermanent keeps the
// pixmap's id alive after this client ends, so that the id the root keeps
// under _XSETROOT_ID names this pixmap and no other client's resource: the
// next painter (this program, or xsetroot by the same convention) frees it
// through that id, and rootShows compares it with its record. The root
// keeps `identity` with the screen's size and the pixmap, for rootShows.
// Closes nothing; false with `error` on failure.
bool setRootBackdrop(Display* display, const Picture& picture, const std::string& identity,
                     std::string& error);

// Whether the root's background is still the backdrop painted from the file
// of `identity` for the screen's present size: nobody has set another one
// since (through _XSETROOT_ID) and the file was not replaced.
bool rootShows(Display* display, const std::string& identity);

}  // namespace backdrop
