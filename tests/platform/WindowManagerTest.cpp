// Whether a window manager runs is learned once and then followed through
// the events of the root window and the manager's check window, with a real
// window manager (openbox) arriving and leaving on the test display.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <thread>

#include "platform/win32.h"
#include "platform/window/window_manager.h"
#include "platform/window/x_display.h"

extern char** environ;

namespace {

using platform::window::windowManagerRunning;

constexpr const char* openboxPath = "/usr/bin/openbox";

bool waitFor(const std::function<bool()>& condition, int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// The test's own view of the server, on a connection of its own.
class Observer {
public:
    Observer() : display_(XOpenDisplay(nullptr)) {}
    ~Observer() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    bool connected() const { return display_ != nullptr; }

    // The check window that the root window names, whether it lives or not.
    Window namedCheckWindow() const {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        Window result = 0;
        if (XGetWindowProperty(display_, DefaultRootWindow(display_), checkAtom(), 0, 1, False, XA_WINDOW,
                               &type, &format, &items, &remaining, &data) == Success &&
            data != nullptr && type == XA_WINDOW && format == 32 && items == 1) {
            result = static_cast<Window>(reinterpret_cast<unsigned long*>(data)[0]);
        }
        if (data != nullptr) XFree(data);
        return result;
    }

    bool windowExists(Window window) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display_, window, &attributes) != 0;
    }

    // A manager killed outright leaves its id on the root window; later tests
    // on this display must not take it for a running manager.
    void eraseStaleCheckWindow() const {
        const Window named = namedCheckWindow();
        if (named != 0 && !windowExists(named)) {
            XDeleteProperty(display_, DefaultRootWindow(display_), checkAtom());
            XSync(display_, False);
        }
    }

private:
    Atom checkAtom() const { return XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False); }

    Display* display_;
};

// One openbox process on the test display; stopped and reaped by its pid.
class Openbox {
public:
    Openbox() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* arguments[] = {const_cast<char*>(openboxPath), const_cast<char*>("--sm-disable"), nullptr};
        if (posix_spawn(&pid_, openboxPath, &actions, nullptr, arguments, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Openbox() { stop(SIGKILL); }
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;

    bool started() const { return pid_ > 0; }

    void stop(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

class WindowManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The platform's connection, opened as the loader opens it.
        ReleaseDC(nullptr, GetDC(nullptr));
        if (platform::window::openDisplay() == nullptr || !observer_.connected())
            GTEST_SKIP() << "no X display";
        const Window named = observer_.namedCheckWindow();
        if (named != 0 && observer_.windowExists(named)) GTEST_SKIP() << "a window manager runs already";
        if (access(openboxPath, X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
    }
    void TearDown() override { observer_.eraseStaleCheckWindow(); }

    // Starts openbox and waits until it has announced itself.
    void startManager(Openbox& openbox) {
        ASSERT_TRUE(openbox.started());
        ASSERT_TRUE(waitFor(
            [&] {
                const Window named = observer_.namedCheckWindow();
                return named != 0 && observer_.windowExists(named);
            },
            10000))
            << "openbox did not announce itself";
    }

    Observer observer_;
};

TEST_F(WindowManagerTest, AKnownAnswerAsksTheServerNothing) {
    Display* connection = platform::window::openDisplay();
    EXPECT_FALSE(windowManagerRunning());
    const unsigned long nextRequest = NextRequest(connection);
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(windowManagerRunning());
    EXPECT_EQ(NextRequest(connection), nextRequest);
}

struct Departure {
    const char* name;
    int signal;
};

void PrintTo(const Departure& departure, std::ostream* out) {
    *out << departure.name;
}

class WindowManagerDepartureTest : public WindowManagerTest,
                                   public ::testing::WithParamInterface<Departure> {};

TEST_P(WindowManagerDepartureTest, ArrivalAndDepartureAreFollowed) {
    EXPECT_FALSE(windowManagerRunning());
    {
        Openbox openbox;
        startManager(openbox);
        EXPECT_TRUE(waitFor(windowManagerRunning, 5000)) << "arrival not seen";
        openbox.stop(GetParam().signal);
    }
    EXPECT_TRUE(waitFor([] { return !windowManagerRunning(); }, 5000)) << "departure not seen";
    // A manager that comes back is seen again, whatever the first left behind.
    Openbox second;
    startManager(second);
    EXPECT_TRUE(waitFor(windowManagerRunning, 5000)) << "second arrival not seen";
    second.stop(SIGTERM);
    EXPECT_TRUE(waitFor([] { return !windowManagerRunning(); }, 5000)) << "second departure not seen";
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowManagerDepartureTest,
                         ::testing::Values(Departure{"Terminated", SIGTERM}, Departure{"Killed", SIGKILL}),
                         [](const ::testing::TestParamInfo<Departure>& info) { return info.param.name; });

}  // namespace
