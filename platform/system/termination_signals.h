// The message loop's side of SIGTERM/SIGINT handling.
#pragma once

namespace platform::window {

// The read end of the pipe the signal handler writes to; -1 before
// closeWindowsOnTerminationSignals().
int terminationSignalFd();

// When a termination signal arrived since the last call, posts WM_CLOSE to
// every live window.
void serviceTerminationSignals();

}  // namespace platform::window
