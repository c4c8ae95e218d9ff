// What the screen shows between the real loader's map and its first frame:
// what was there before, never a background that the X server paints.
// Before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "LoaderProcess.h"
#include "tests/support/ScreenColours.h"

namespace e2e {
namespace {

using testsupport::colourAt;
using testsupport::coloursIn;
using testsupport::grabScreen;
using testsupport::hexColour;
using testsupport::PlainWindow;
using testsupport::ScreenImage;

constexpr unsigned long beneathColour = 0x2e7d32;

// A second X client, told when a top-level window maps.
class MapWatcher {
public:
    MapWatcher() : display_(XOpenDisplay(nullptr)) {}
    ~MapWatcher() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    Display* display() const { return display_; }

    // Maps from now on are reported.
    void watch() {
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }

    // The next top-level window that maps; 0 when none does within `timeout`.
    Window nextMap(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                if (event.type == MapNotify) return event.xmap.window;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return 0;
            pollfd connection{ConnectionNumber(display_), POLLIN, 0};
            poll(&connection, 1, static_cast<int>(left.count()));
        }
    }

    std::string nameOf(Window window) const {
        char* name = nullptr;
        std::string result;
        if (XFetchName(display_, window, &name) && name != nullptr) {
            result = name;
            XFree(name);
        }
        return result;
    }

private:
    Display* display_;
};

TEST(FirstFrame, TheScreenKeepsWhatWasThereFromTheMapToTheSplash) {
    DeviceFolder device;
    device.installApplication("Mounted Volume\\Release\\QM.exe");
    MapWatcher watcher;
    Display* display = watcher.display();
    ASSERT_NE(display, nullptr) << "the tests need an X display";
    const RECT screen{0, 0, DisplayWidth(display, DefaultScreen(display)),
                      DisplayHeight(display, DefaultScreen(display))};
    PlainWindow beneath(display, screen, beneathColour);
    beneath.show();
    ASSERT_EQ(coloursIn(display, screen), hexColour(beneathColour));
    watcher.watch();

    LoaderProcess loader(device, {});
    const Window mapped = watcher.nextMap(30s);
    ASSERT_NE(mapped, 0u) << loader.standardError();
    // Held still, the loader draws nothing more: for a while the screen shows
    // only what the server made of the map.
    loader.sendSignal(SIGSTOP);

    // Each sample is one request: the whole screen, or the first frame.
    std::vector<std::string> beforeFrame;
    bool framed = false;
    const auto sampleUntilFrame = [&](std::chrono::milliseconds duration) {
        const auto start = std::chrono::steady_clock::now();
        while (!framed && std::chrono::steady_clock::now() - start < duration) {
            const ScreenImage image = grabScreen(display, screen);
            ASSERT_TRUE(image) << "the screen cannot be read";
            if (isSplashNavy(colourAt(*image, splashProbeX, splashProbeY))) {
                framed = true;
            } else {
                beforeFrame.push_back(coloursIn(*image));
            }
            std::this_thread::sleep_for(20ms);
        }
    };
    sampleUntilFrame(200ms);
    loader.sendSignal(SIGCONT);
    sampleUntilFrame(15s);

    EXPECT_EQ(watcher.nameOf(mapped), "KT7 Splash Screen");
    EXPECT_TRUE(framed) << "no splash within 15 s\n" << loader.standardError();
    EXPECT_FALSE(beforeFrame.empty()) << "the splash came before the first sample";
    std::string others;
    for (const std::string& sample : beforeFrame) {
        if (sample != hexColour(beneathColour)) others += sample + "; ";
    }
    EXPECT_EQ(others, "") << "the screen showed other colours before the first frame";
    loader.sendSignal(SIGTERM);
    EXPECT_EQ(loader.waitForExit(), 0) << loader.standardError();
}

}  // namespace
}  // namespace e2e
