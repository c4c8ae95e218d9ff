// Lets a supervisor stop the loader through its own close path.
#pragma once

namespace platform {

// After this call SIGTERM and SIGINT post WM_CLOSE to every window of the
// process; the message loop wakes up for it.
void closeWindowsOnTerminationSignals();

}  // namespace platform
