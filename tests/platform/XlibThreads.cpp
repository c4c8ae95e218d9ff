// Some tests play the user from a second thread with an X connection of its
// own while the platform uses its connection on the main thread. Xlib shares
// process-wide state between connections (font and resource lookups, the
// error handler), so it must be told about threads before its first call.
#include <X11/Xlib.h>

namespace {

const bool xlibKnowsAboutThreads = XInitThreads() != 0;

}  // namespace
