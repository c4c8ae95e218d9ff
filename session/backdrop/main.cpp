// backdrop: paints the splash on the X server's root window the moment the
// server accepts clients, and keeps it there.
//
//   backdrop [--wait SECONDS] PICTURE.png
//
// The device's X server starts without painting its root (-background none),
// and its display driver may clear the screen when it takes it over: until
// the loader's first frame the panel would be black, for seconds on a slow
// device, and the root shows again between two runs of the loader. Stretched
// exactly as the loader draws it, the splash on the root is what the panel
// shows in those moments. With --wait, the display ($DISPLAY) is asked until
// it accepts the connection or SECONDS pass, so the program also tells the
// unit that starts the server when the server is ready.
//
// Exit codes: 0 painted; 1 no display in time or the picture cannot be read
// or painted; 64 usage error.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "PngFile.h"
#include "RootBackdrop.h"

namespace {

constexpr int usageError = 64;
constexpr auto retryInterval = std::chrono::milliseconds(50);

int usage() {
    std::fputs("Usage: backdrop [--wait SECONDS] PICTURE.png\n", stderr);
    return usageError;
}

// XOpenDisplay returns only once the server answers the connection setup,
// which it does when its initialisation is done; before the server has made
// its socket, the attempt fails at once and is made again.
Display* openDisplay(double waitSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
        if (Display* display = XOpenDisplay(nullptr)) return display;
        if (std::chrono::steady_clock::now() >= deadline) return nullptr;
        std::this_thread::sleep_for(retryInterval);
    }
}

}  // namespace

int main(int argc, char** argv) {
    double waitSeconds = 0;
    int argument = 1;
    if (argc > 2 && std::strcmp(argv[1], "--wait") == 0) {
        char* end = nullptr;
        waitSeconds = std::strtod(argv[2], &end);
        if (end == argv[2] || *end != '\0' || !(waitSeconds >= 0 && waitSeconds <= 3600)) return usage();
        argument = 3;
    }
    if (argc != argument + 1) return usage();

    std::string error;
    const auto picture = backdrop::readPng(argv[argument], error);
    if (!picture) {
        std::fprintf(stderr, "backdrop: cannot read %s: %s\n", argv[argument], error.c_str());
        return 1;
    }
    Display* display = openDisplay(waitSeconds);
    if (display == nullptr) {
        std::fprintf(stderr, "backdrop: cannot open display %s\n", XDisplayName(nullptr));
        return 1;
    }
    const bool painted = backdrop::setRootBackdrop(display, *picture, error);
    XCloseDisplay(display);
    if (!painted) {
        std::fprintf(stderr, "backdrop: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
