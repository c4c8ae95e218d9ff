// blank: the panel's blanking, as the integrator sets it, on the device's X
// server ($DISPLAY).
//
//   blank [--wait SECONDS]   sets the server's screen saver and power saving
//                            from KT7_DISPLAY_BLANK_AFTER and stays: while
//                            the panel is blanked it holds the pointer and
//                            the keyboard, so that the touch or key that
//                            wakes the panel reaches no application
//   blank --show             says what the server does now
//
// KT7_DISPLAY_BLANK_AFTER is 0 for never (the default: a handheld read in
// the field stays readable; an application may still set its own blanking,
// and its wake is held the same way) or the seconds without input after
// which the panel blanks and its power goes off. A value that is neither is
// said in one line, and the panel never blanks. With --wait, the display is
// asked until it answers or SECONDS pass.
//
// Exit codes: 0 the display ended, or --show answered; 1 no display in time;
// 64 usage error.
#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "BlankTime.h"
#include "RunFromMemory.h"
#include "WakeGuard.h"

namespace {

constexpr int usageError = 64;

int usage() {
    std::fputs("Usage: blank [--wait SECONDS] | blank --show\n", stderr);
    return usageError;
}

Display* waitForDisplay(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    Display* display = XOpenDisplay(nullptr);
    while (display == nullptr && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        display = XOpenDisplay(nullptr);
    }
    return display;
}

int show(Display* display) {
    int timeout = 0, interval = 0, blanking = 0, exposures = 0;
    XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
    if (timeout == 0)
        std::puts("screen saver: never");
    else
        std::printf("screen saver: after %d s\n", timeout);
    int event = 0, error = 0;
    CARD16 level = 0;
    BOOL enabled = False;
    if (!DPMSQueryExtension(display, &event, &error) || !DPMSInfo(display, &level, &enabled)) {
        std::puts("DPMS: not supported");
    } else if (!enabled) {
        std::puts("DPMS: disabled");
    } else {
        CARD16 standby = 0, suspend = 0, off = 0;
        DPMSGetTimeouts(display, &standby, &suspend, &off);
        std::printf("DPMS: enabled, standby %u s, suspend %u s, off %u s, panel %s\n", standby, suspend, off,
                    level == DPMSModeOn ? "on" : "off");
    }
    return 0;
}

// The server's own blanking: the screen saver blanks the panel and power
// saving switches it off at the same moment, or neither ever.
void applyBlankTime(Display* display, std::chrono::seconds after) {
    const int seconds = static_cast<int>(after.count());
    XSetScreenSaver(display, seconds, 0, PreferBlanking, DefaultExposures);
    int event = 0, error = 0;
    if (DPMSQueryExtension(display, &event, &error) && DPMSCapable(display)) {
        if (seconds == 0) {
            DPMSDisable(display);
        } else {
            const auto time = static_cast<CARD16>(seconds);
            DPMSSetTimeouts(display, time, time, time);
            DPMSEnable(display);
        }
    }
    XSync(display, False);
}

bool grab(Display* display) {
    const Window root = DefaultRootWindow(display);
    if (XGrabPointer(display, root, False, ButtonPressMask | ButtonReleaseMask, GrabModeAsync, GrabModeAsync,
                     None, None, CurrentTime) != GrabSuccess)
        return false;
    // A keyboard grabbed by another client leaves the keys to it; the
    // pointer, which the taps come through, is held all the same.
    XGrabKeyboard(display, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
    XFlush(display);
    return true;
}

void ungrab(Display* display) {
    XUngrabKeyboard(display, CurrentTime);
    XUngrabPointer(display, CurrentTime);
    XFlush(display);
}

void carryOut(Display* display, blank::WakeState& state, blank::WakeAction action) {
    if (action == blank::WakeAction::Grab && !grab(display))
        blank::stepWake(state, {blank::WakeEventKind::GrabFailed, 0}, blank::Clock::now());
    else if (action == blank::WakeAction::Ungrab)
        ungrab(display);
}

// Buttons and keys are told apart in one set of held inputs.
constexpr int buttonBase = 1000;

int holdWakes(Display* display, int saverEventBase) {
    XScreenSaverSelectInput(display, DefaultRootWindow(display), ScreenSaverNotifyMask);
    XFlush(display);
    blank::WakeState state;
    const int descriptor = ConnectionNumber(display);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            blank::WakeEvent wake{blank::WakeEventKind::Tick, 0};
            if (event.type == saverEventBase + ScreenSaverNotify) {
                const auto& notice = reinterpret_cast<const XScreenSaverNotifyEvent&>(event);
                if (notice.state == ScreenSaverOn)
                    wake.kind = blank::WakeEventKind::SaverOn;
                else if (notice.state == ScreenSaverOff)
                    wake.kind = blank::WakeEventKind::SaverOff;
                else
                    continue;
            } else if (event.type == ButtonPress || event.type == ButtonRelease) {
                wake = {
                    event.type == ButtonPress ? blank::WakeEventKind::Press : blank::WakeEventKind::Release,
                    buttonBase + static_cast<int>(event.xbutton.button)};
            } else if (event.type == KeyPress || event.type == KeyRelease) {
                wake = {event.type == KeyPress ? blank::WakeEventKind::Press : blank::WakeEventKind::Release,
                        static_cast<int>(event.xkey.keycode)};
            } else {
                continue;
            }
            carryOut(display, state, blank::stepWake(state, wake, blank::Clock::now()));
        }
        int wait = -1;
        if (const auto tick = blank::nextWakeTick(state)) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*tick - blank::Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd connection{descriptor, POLLIN, 0};
        const int ready = poll(&connection, 1, wait);
        if (ready < 0 && errno != EINTR) return 0;
        if (ready == 0)
            carryOut(display, state,
                     blank::stepWake(state, {blank::WakeEventKind::Tick, 0}, blank::Clock::now()));
        // A closed connection shows as readable; XPending then ends the
        // program through the I/O error handler.
    }
}

int displayEnded(Display*) {
    std::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
    // It runs as long as the display: from a copy in memory, so that an
    // update that replaces its file can make the root read-only again
    // (KT7_SESSION_RUN_FROM_MEMORY=1 in its unit).
    session::runFromMemoryIfAsked(argv);
    double waitSeconds = 0;
    bool showOnly = false;
    if (argc == 2 && std::strcmp(argv[1], "--show") == 0) {
        showOnly = true;
    } else if (argc == 3 && std::strcmp(argv[1], "--wait") == 0) {
        char* end = nullptr;
        waitSeconds = std::strtod(argv[2], &end);
        if (end == argv[2] || *end != '\0' || !(waitSeconds >= 0 && waitSeconds <= 3600)) return usage();
    } else if (argc != 1) {
        return usage();
    }

    Display* display = waitForDisplay(waitSeconds);
    if (display == nullptr) {
        std::fprintf(stderr, "blank: cannot open display %s\n", XDisplayName(nullptr));
        return 1;
    }
    if (showOnly) return show(display);

    const blank::BlankTime time = blank::parseBlankTime(std::getenv("KT7_DISPLAY_BLANK_AFTER"));
    if (!time.complaint.empty()) std::fprintf(stderr, "blank: %s\n", time.complaint.c_str());
    applyBlankTime(display, time.after);
    if (time.after.count() == 0)
        std::fputs("blank: the panel never blanks\n", stderr);
    else
        std::fprintf(stderr, "blank: the panel blanks after %lld s without input\n",
                     static_cast<long long>(time.after.count()));

    int saverEventBase = 0, saverErrorBase = 0;
    if (!XScreenSaverQueryExtension(display, &saverEventBase, &saverErrorBase)) {
        std::fputs("blank: the X server has no screen saver extension; the wake is not held\n", stderr);
        return 0;
    }
    XSetIOErrorHandler(displayEnded);
    return holdWakes(display, saverEventBase);
}
