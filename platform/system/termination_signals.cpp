/*
 * Carries SIGTERM and SIGINT out of the signal handler and into the message queue through a pipe.
 * The handler writes a byte, and serviceTerminationSignals, called by the message loop, empties
 * the pipe and enqueues one WM_CLOSE per live window, however many signals had piled up.
 */
#include "platform/system/termination_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "platform/messages/message_queue.h"
#include "platform/system/signals.h"
#include "platform/window/window_registry.h"

namespace platform::window {
namespace {

int pipeRead = -1;
int pipeWrite = -1;

// Only async-signal-safe work here: one byte into the pipe wakes the loop,
// which does the rest on the GUI thread.
void onTerminationSignal(int) {
    // write may change errno, and the interrupted code may be just about to read it.
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(pipeWrite, &byte, 1);
    errno = savedErrno;
}

}  // namespace

int terminationSignalFd() {
    return pipeRead;
}

void serviceTerminationSignals() {
    if (pipeRead < 0) return;
    char buffer[64];
    bool signalled = false;
    while (read(pipeRead, buffer, sizeof buffer) > 0) signalled = true;
    if (!signalled) return;
    for (HWND window : liveWindows()) enqueue(window, WM_CLOSE, 0, 0);
}

}  // namespace platform::window

void platform::closeWindowsOnTerminationSignals() {
    using namespace platform::window;
    if (pipeRead < 0) {
        int ends[2];
        // Non-blocking at both ends: a full pipe cannot stall the handler, and the draining read
        // ends once the pipe is empty. The ends are stored before the handlers go in.
        if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
        pipeRead = ends[0];
        pipeWrite = ends[1];
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}
