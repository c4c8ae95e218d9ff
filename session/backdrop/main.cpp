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
// unit that starts the server when the server is ready. When the root still
// shows the backdrop this program painted from the same file for the same
// screen (a restart of the session), the picture is neither read nor painted
// again.
//
// The picture only decorates: the loader carries its own. One that is missing
// or damaged, or cannot be painted, is said on stderr (the journal) and the
// program still waits for the display, which the loader does need.
//
// Exit codes: 0 the display answered (the picture painted, shown already, or
// said to be missing, damaged or unpaintable); 1 no display in time; 64 usage
// error.
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "PngFile.h"
#include "RootBackdrop.h"

namespace {

constexpr int usageError = 64;
constexpr auto retryInterval = std::chrono::milliseconds(50);
// How long the first attempt to connect may hold up reading the picture: a
// server that is up answers well within it, even on a slow device; one that
// is still starting answers only once it is ready.
constexpr auto firstAnswer = std::chrono::seconds(1);

int usage() {
    std::fputs("Usage: backdrop [--wait SECONDS] PICTURE.png\n", stderr);
    return usageError;
}

// XOpenDisplay returns only once the server answers the connection setup,
// which it does when its initialisation is done; before the server has made
// its socket, the attempt fails at once and is made again. `firstAttempt`
// tells, as soon as it is known, whether the first attempt connected.
Display* openDisplay(double waitSeconds, std::promise<bool> firstAttempt) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    Display* display = XOpenDisplay(nullptr);
    firstAttempt.set_value(display != nullptr);
    while (display == nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(retryInterval);
        display = XOpenDisplay(nullptr);
    }
    return display;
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

    const std::string path = argv[argument];
    // The server is asked on a second thread while the picture is read: at
    // boot both take their time. At a restart of the session the server is up
    // and answers at once, and if its root still shows this picture there is
    // nothing to read or paint.
    std::promise<bool> firstAttempt;
    std::future<bool> connectedAtOnce = firstAttempt.get_future();
    std::future<Display*> connecting =
        std::async(std::launch::async, openDisplay, waitSeconds, std::move(firstAttempt));
    const std::string identity = backdrop::pictureIdentity(path);
    Display* display = nullptr;
    bool connected = false;
    if (!identity.empty() && connectedAtOnce.wait_for(firstAnswer) == std::future_status::ready &&
        connectedAtOnce.get()) {
        display = connecting.get();
        connected = true;
        if (backdrop::rootShows(display, identity)) {
            XCloseDisplay(display);
            return 0;
        }
    }

    std::string error;
    const auto picture = backdrop::readPng(path, error);
    if (!picture) std::fprintf(stderr, "backdrop: cannot read %s: %s\n", path.c_str(), error.c_str());
    if (!connected) display = connecting.get();
    if (display == nullptr) {
        std::fprintf(stderr, "backdrop: cannot open display %s\n", XDisplayName(nullptr));
        return 1;
    }
    if (picture && !backdrop::setRootBackdrop(display, *picture, identity, error))
        std::fprintf(stderr, "backdrop: %s\n", error.c_str());
    XCloseDisplay(display);
    return 0;
}
