// Keeps one connection to the X server open until its standard input ends.
// An X server without -noreset resets itself whenever its last client leaves:
// tens of milliseconds of work (keymaps compiled again, resources rebuilt)
// that the next client's XOpenDisplay waits for. bench/startup.sh runs its
// programs one after the other, so without a standing connection each would
// pay for the reset after the one before it. Prints "ready" once connected.
//   hold_display < PIPE
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "hold_display: cannot open the display\n");
        return 1;
    }
    XSync(display, False);
    std::printf("ready\n");
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
