// The real loader under a supervisor that names its socket in NOTIFY_SOCKET:
// "READY=1" comes once the screen shows the splash, once; the message loop's
// "WATCHDOG=1" pings follow while the splash and the prompt show, then
// "KT7_APPLICATION_STARTED=1" once the application runs; and the started
// application never sees the variable, whatever it held.
// Before Xlib, whose None macro would break it.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "LoaderProcess.h"
#include "tests/support/NotifyReceiver.h"
#include "tests/support/ScreenColours.h"

namespace e2e {
namespace {

using testsupport::NotifyReceiver;
using testsupport::PlainWindow;

constexpr unsigned long beneathColour = 0x2e7d32;

enum class Socket { Path, Abstract, Invalid };

struct SignalCase {
    const char* name;
    Socket socket;
};

// The names in the application's "environment=" line.
std::set<std::string> environmentNames(const std::string& report) {
    std::set<std::string> names;
    const std::string key = "\nenvironment=";
    const std::size_t start = report.find(key);
    if (start == std::string::npos) return names;
    std::istringstream list(
        report.substr(start + key.size(), report.find('\n', start + 1) - start - key.size()));
    for (std::string name; std::getline(list, name, ',');) names.insert(name);
    return names;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class SupervisorNotices : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SupervisorNotices, ReadyOnceTheSplashShowsPingsThenTheStartAndNothingReachesTheApplication) {
    DeviceFolder device;
    device.installApplication("Mounted Volume\\Release\\QM.exe");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr) << "the tests need an X display";
    const RECT screen{0, 0, DisplayWidth(display, DefaultScreen(display)),
                      DisplayHeight(display, DefaultScreen(display))};
    std::optional<PlainWindow> beneath(std::in_place, display, screen, beneathColour);
    beneath->show();
    ASSERT_FALSE(splashOnScreen()) << "the splash shows before the loader starts";

    const bool valid = GetParam().socket != Socket::Invalid;
    const std::string given = GetParam().socket == Socket::Path       ? device.root().string() + ".notify"
                              : GetParam().socket == Socket::Abstract ? NotifyReceiver::uniqueAbstractName()
                                                                      : "kt7-notify";
    std::optional<NotifyReceiver> supervisor;
    if (valid) {
        supervisor.emplace(given);
        ASSERT_TRUE(supervisor->bound()) << given;
    }
    LoaderStart start;
    start.environment = {"NOTIFY_SOCKET=" + given};
    LoaderProcess loader(device, {}, start);

    if (valid) {
        const std::optional<std::string> ready = supervisor->next(30s);
        // Read at once: the screen must show the splash already.
        const bool splashShown = splashOnScreen();
        ASSERT_EQ(ready, "READY=1") << loader.standardError();
        EXPECT_TRUE(splashShown) << "READY=1 came before the splash was on the screen";

        // The splash's and the prompt's 10 s: pings, at most one per 2 s,
        // then the application's start.
        const auto readyAt = std::chrono::steady_clock::now();
        std::vector<std::string> road;
        while (road.empty() || road.back() != "KT7_APPLICATION_STARTED=1") {
            const std::optional<std::string> datagram = supervisor->next(20s);
            if (!datagram) break;
            road.push_back(*datagram);
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - readyAt).count();
        ASSERT_FALSE(road.empty()) << "nothing after READY=1\n" << loader.standardError();
        ASSERT_EQ(road.back(), "KT7_APPLICATION_STARTED=1") << joined(road) << loader.standardError();
        road.pop_back();
        EXPECT_FALSE(road.empty()) << "no ping while the splash and the prompt showed";
        EXPECT_EQ(static_cast<std::size_t>(std::count(road.begin(), road.end(), "WATCHDOG=1")), road.size())
            << joined(road);
        EXPECT_LE(static_cast<double>(road.size()), seconds / 2 + 1) << "pings closer than 2 s apart";
    } else {
        EXPECT_TRUE(eventually(splashOnScreen, 30s)) << "no splash within 30 s\n" << loader.standardError();
    }

    // The prompt's frames follow; the application starts after it.
    ASSERT_TRUE(eventually([&] { return !device.startReport().empty(); }, 20s)) << loader.standardError();
    const std::set<std::string> names = environmentNames(device.startReport());
    EXPECT_TRUE(names.count("KT7_REPORT_FILE")) << device.startReport();
    EXPECT_FALSE(names.count("NOTIFY_SOCKET")) << "the application could report for the loader";
    if (valid) {
        // Only the loop's pings while the loader waits to close.
        const std::vector<std::string> after = supervisor->pending();
        EXPECT_EQ(static_cast<std::size_t>(std::count(after.begin(), after.end(), "WATCHDOG=1")),
                  after.size())
            << joined(after);
    }

    loader.sendSignal(SIGTERM);
    EXPECT_EQ(loader.waitForExit(), 0) << loader.standardError();
    beneath.reset();
    XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Sockets, SupervisorNotices,
                         ::testing::Values(SignalCase{"path", Socket::Path},
                                           SignalCase{"abstractName", Socket::Abstract},
                                           SignalCase{"invalidName", Socket::Invalid}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace e2e
