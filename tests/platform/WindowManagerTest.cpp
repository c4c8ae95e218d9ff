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

#include "XTestSupport.h"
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

// The root window's _NET_SUPPORTING_WM_CHECK, seen on the fake user's own
// connection, whether the window it names lives or not.
Window namedCheckWindow(const windowtest::FakeUser& user) {
    return user.propertyWindow(DefaultRootWindow(user.display()), "_NET_SUPPORTING_WM_CHECK");
}

bool windowExists(const windowtest::FakeUser& user, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(user.display(), window, &attributes) != 0;
}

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
        if (platform::window::openDisplay() == nullptr || user_.display() == nullptr)
            GTEST_SKIP() << "no X display";
        const Window named = namedCheckWindow(user_);
        if (named != 0 && windowExists(user_, named)) GTEST_SKIP() << "a window manager runs already";
        if (access(openboxPath, X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
    }

    // A manager killed outright leaves its id on the root window; later tests
    // on this display must not take it for a running manager.
    void TearDown() override {
        const Window named = namedCheckWindow(user_);
        if (named != 0 && !windowExists(user_, named)) {
            XDeleteProperty(user_.display(), DefaultRootWindow(user_.display()),
                            user_.atom("_NET_SUPPORTING_WM_CHECK"));
            XSync(user_.display(), False);
        }
    }

    // Starts openbox and waits until it has announced itself.
    void startManager(Openbox& openbox) {
        ASSERT_TRUE(openbox.started());
        ASSERT_TRUE(waitFor(
            [&] {
                const Window named = namedCheckWindow(user_);
                return named != 0 && windowExists(user_, named);
            },
            10000))
            << "openbox did not announce itself";
    }

    // Opens the platform's connection first, as the loader opens it.
    windowtest::FakeUser user_;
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
