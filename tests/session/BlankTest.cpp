// The panel's blanking: the setting's reading, and the rule that keeps the
// wake of a blanked panel from the applications.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "BlankTime.h"
#include "WakeGuard.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessProbes.h"
#include "tests/support/SpawnedChild.h"
// Xlib after GoogleTest, whose headers its macros (None, Bool, ...) break.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdio>
#include <memory>
#include "BuildPaths.h"

namespace {

using namespace std::chrono_literals;

struct BlankTimeCase {
    const char* name;
    const char* setting;  // nullptr: not set
    long seconds;
    bool complains;
};

class BlankTimeSetting : public testing::TestWithParam<BlankTimeCase> {};

TEST_P(BlankTimeSetting, IsNeverUnlessAValidTimeIsGiven) {
    const auto& c = GetParam();
    const auto time = blank::parseBlankTime(c.setting);
    EXPECT_EQ(time.after, std::chrono::seconds(c.seconds));
    EXPECT_EQ(!time.complaint.empty(), c.complains) << time.complaint;
    if (c.complains) {
        EXPECT_NE(time.complaint.find(std::string("KT7_DISPLAY_BLANK_AFTER=") + c.setting),
                  std::string::npos);
        EXPECT_NE(time.complaint.find("never blanks"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlankTimeSetting,
    testing::Values(BlankTimeCase{"unset", nullptr, 0, false}, BlankTimeCase{"empty", "", 0, false},
                    BlankTimeCase{"never", "0", 0, false}, BlankTimeCase{"shortest", "10", 10, false},
                    BlankTimeCase{"five_minutes", "300", 300, false},
                    BlankTimeCase{"longest", "3600", 3600, false}, BlankTimeCase{"too_short", "9", 0, true},
                    BlankTimeCase{"too_long", "3601", 0, true}, BlankTimeCase{"negative", "-30", 0, true},
                    BlankTimeCase{"signed", "+30", 0, true}, BlankTimeCase{"with_unit", "30s", 0, true},
                    BlankTimeCase{"word", "never", 0, true}, BlankTimeCase{"leading_space", " 30", 0, true},
                    BlankTimeCase{"overflowing", "99999999999999999999", 0, true}),
    [](const testing::TestParamInfo<BlankTimeCase>& info) { return std::string(info.param.name); });

using blank::WakeAction;
using blank::WakeEventKind;

// One step of a scripted run: what happens at which moment (ms from the
// start), and what the rule must answer.
struct Step {
    int atMs;
    WakeEventKind kind;
    int input;
    WakeAction expected;
};

struct WakeCase {
    const char* name;
    std::vector<Step> steps;
    bool grabbedAtEnd;
};

class WakeRule : public testing::TestWithParam<WakeCase> {};

TEST_P(WakeRule, HoldsTheWakeAndNothingAfterIt) {
    const auto& c = GetParam();
    const auto start = blank::Clock::time_point{} + 1h;
    blank::WakeState state;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        EXPECT_EQ(
            blank::stepWake(state, {step.kind, step.input}, start + std::chrono::milliseconds(step.atMs)),
            step.expected)
            << "step " << i;
    }
    EXPECT_EQ(state.grabbed, c.grabbedAtEnd);
}

constexpr int tap = 1001;
constexpr int key = 36;

INSTANTIATE_TEST_SUITE_P(Cases, WakeRule,
                         testing::Values(
                             // The tap on a dark panel: the saver ends as it comes, and the grab
                             // ends with its release, not before.
                             WakeCase{"a_tap_wakes_and_is_held_to_its_release",
                                      {{0, WakeEventKind::SaverOn, 0, WakeAction::Grab},
                                       {5000, WakeEventKind::SaverOff, 0, WakeAction::NoChange},
                                       {5000, WakeEventKind::Press, tap, WakeAction::NoChange},
                                       {5100, WakeEventKind::Tick, 0, WakeAction::NoChange},
                                       {5150, WakeEventKind::Release, tap, WakeAction::Ungrab}},
                                      false},
                             // The press may come before the saver's notice of its end.
                             WakeCase{"the_press_before_the_notice",
                                      {{0, WakeEventKind::SaverOn, 0, WakeAction::Grab},
                                       {5000, WakeEventKind::Press, tap, WakeAction::NoChange},
                                       {5001, WakeEventKind::SaverOff, 0, WakeAction::NoChange},
                                       {5150, WakeEventKind::Release, tap, WakeAction::Ungrab}},
                                      false},
                             // A tablet moves first (the motion wakes the panel), then presses.
                             WakeCase{"a_press_soon_after_a_motion_wake_is_held",
                                      {{0, WakeEventKind::SaverOn, 0, WakeAction::Grab},
                                       {5000, WakeEventKind::SaverOff, 0, WakeAction::NoChange},
                                       {5050, WakeEventKind::Tick, 0, WakeAction::NoChange},
                                       {5050, WakeEventKind::Press, tap, WakeAction::NoChange},
                                       {6500, WakeEventKind::Tick, 0, WakeAction::NoChange},
                                       {6600, WakeEventKind::Release, tap, WakeAction::Ungrab}},
                                      false},
                             // Once the panel has shown for the grace time, input is the
                             // application's again.
                             WakeCase{"a_wake_without_press_lets_go_after_the_grace",
                                      {{0, WakeEventKind::SaverOn, 0, WakeAction::Grab},
                                       {5000, WakeEventKind::SaverOff, 0, WakeAction::NoChange},
                                       {5999, WakeEventKind::Tick, 0, WakeAction::NoChange},
                                       {6000, WakeEventKind::Tick, 0, WakeAction::Ungrab},
                                       {6100, WakeEventKind::Press, tap, WakeAction::NoChange}},
                                      false},
                             WakeCase{"a_key_wakes_like_a_tap",
                                      {{0, WakeEventKind::SaverOn, 0, WakeAction::Grab},
                                       {100, WakeEventKind::Press, key, WakeAction::NoChange},
                                       {120, WakeEventKind::Press, tap, WakeAction::NoChange},
                                       {150, WakeEventKind::Release, key, WakeAction::NoChange},
                                       {160, WakeEventKind::Release, tap, WakeAction::Ungrab}},
                                      false},
                             // A finger left on the panel does not hold the input for good.
                             WakeCase{"a_press_held_too_long_lets_go",
                                      {{0, WakeEventKind::SaverOn, 0, WakeAction::Grab},
                                       {1000, WakeEventKind::Press, tap, WakeAction::NoChange},
                                       {10999, WakeEventKind::Tick, 0, WakeAction::NoChange},
                                       {11000, WakeEventKind::Tick, 0, WakeAction::Ungrab}},
                                      false},
                             // While the panel is dark nothing times out: the grab waits for the
                             // wake however long the panel stays dark.
                             WakeCase{"the_grab_lasts_while_the_panel_is_dark",
                                      {{0, WakeEventKind::SaverOn, 0, WakeAction::Grab},
                                       {3600000, WakeEventKind::Tick, 0, WakeAction::NoChange}},
                                      true},
                             // Blanked again before the wake was over: held still, and the next
                             // wake's release ends it.
                             WakeCase{"blanked_again_during_the_wake",
                                      {{0, WakeEventKind::SaverOn, 0, WakeAction::Grab},
                                       {5000, WakeEventKind::SaverOff, 0, WakeAction::NoChange},
                                       {5500, WakeEventKind::SaverOn, 0, WakeAction::NoChange},
                                       {7000, WakeEventKind::Tick, 0, WakeAction::NoChange},
                                       {9000, WakeEventKind::Press, tap, WakeAction::NoChange},
                                       {9100, WakeEventKind::Release, tap, WakeAction::Ungrab}},
                                      false},
                             // Another client holds the input for a moment: asked again while the
                             // panel is dark, and the wake is held once the grab is had.
                             WakeCase{"a_refused_grab_is_asked_again",
                                      {{0, WakeEventKind::SaverOn, 0, WakeAction::Grab},
                                       {0, WakeEventKind::GrabFailed, 0, WakeAction::NoChange},
                                       {99, WakeEventKind::Tick, 0, WakeAction::NoChange},
                                       {100, WakeEventKind::Tick, 0, WakeAction::Grab},
                                       {5000, WakeEventKind::Press, tap, WakeAction::NoChange},
                                       {5100, WakeEventKind::Release, tap, WakeAction::Ungrab}},
                                      false},
                             // Refused until the panel woke: nothing is held, nothing let go.
                             WakeCase{"a_grab_refused_until_the_wake_holds_nothing",
                                      {{0, WakeEventKind::SaverOn, 0, WakeAction::Grab},
                                       {0, WakeEventKind::GrabFailed, 0, WakeAction::NoChange},
                                       {50, WakeEventKind::SaverOff, 0, WakeAction::NoChange},
                                       {50, WakeEventKind::Press, tap, WakeAction::NoChange},
                                       {200, WakeEventKind::Tick, 0, WakeAction::NoChange},
                                       {250, WakeEventKind::Release, tap, WakeAction::NoChange}},
                                      false},
                             // Input of an awake panel is not the blanker's.
                             WakeCase{"no_saver_no_grab",
                                      {{0, WakeEventKind::Press, tap, WakeAction::NoChange},
                                       {100, WakeEventKind::Release, tap, WakeAction::NoChange},
                                       {200, WakeEventKind::SaverOff, 0, WakeAction::NoChange},
                                       {5000, WakeEventKind::Tick, 0, WakeAction::NoChange}},
                                      false}),
                         [](const testing::TestParamInfo<WakeCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(WakeRule, AsksForATickOnlyWhileAWakeIsHeldOrAGrabIsRefused) {
    blank::WakeState state;
    const auto start = blank::Clock::time_point{} + 1h;
    EXPECT_FALSE(blank::nextWakeTick(state));
    blank::stepWake(state, {WakeEventKind::SaverOn, 0}, start);
    EXPECT_FALSE(blank::nextWakeTick(state)) << "the dark panel waits without a deadline";
    blank::stepWake(state, {WakeEventKind::GrabFailed, 0}, start);
    EXPECT_EQ(blank::nextWakeTick(state), start + blank::grabRetry);
    blank::stepWake(state, {WakeEventKind::Tick, 0}, start + blank::grabRetry);
    EXPECT_FALSE(blank::nextWakeTick(state));
    blank::stepWake(state, {WakeEventKind::SaverOff, 0}, start + 5s);
    EXPECT_EQ(blank::nextWakeTick(state), start + 5s + blank::wakeGrace);
    blank::stepWake(state, {WakeEventKind::Press, tap}, start + 5s + 100ms);
    EXPECT_EQ(blank::nextWakeTick(state), start + 5s + blank::longestWakePress);
}

const std::string blankPath = KT7_SESSION_BLANK_PATH;

std::string outputOf(const std::string& command) {
    std::string text;
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return text;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) text += buffer;
    return text;
}

// A window over the whole screen that counts the presses and releases it
// gets: the application under the finger.
struct PressCounter {
    Display* display;
    Window window;
    int presses = 0;
    int releases = 0;
    void take() {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ButtonPress) ++presses;
            if (event.type == ButtonRelease) ++releases;
        }
    }
};

// Whether another client holds the pointer: a grab of the test's own,
// given back at once, is refused while it does.
int pointerGrab(Display* display, Window window) {
    const int grabbed = XGrabPointer(display, window, False, ButtonPressMask, GrabModeAsync, GrabModeAsync,
                                     None, None, CurrentTime);
    if (grabbed == GrabSuccess) XUngrabPointer(display, CurrentTime);
    XSync(display, False);
    return grabbed;
}

// A press held for a moment, as a finger's: the blanker sees the wake
// before the release comes.
void click(Display* display) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// The real program on a real server: it sets the server's screen saver from
// the setting, and the tap that ends a blank reaches no window, while the
// next one does.
TEST(BlankProgram, SetsTheServersBlankingAndHoldsTheTapThatWakesThePanel) {
    // Under qemu-user the blanker this test starts never runs (not even the
    // standard error file of its start is opened), unlike the backdrop that
    // its own tests start the same way; the device checks run the real
    // blanker on the device's X server.
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << "the blanker does not start under qemu-user";
    const std::string display = testsupport::freeDisplay();
    ASSERT_FALSE(display.empty()) << "no free display of this test's own";
    testsupport::Child server({testsupport::xvfbPath, display, "-screen", "0", "320x200x24", "-nolisten",
                               "tcp", "-noreset", "-s", "0"});
    ASSERT_TRUE(server.started());
    Display* connection = nullptr;
    ASSERT_TRUE(testsupport::eventually(
        [&] { return (connection = XOpenDisplay(display.c_str())) != nullptr; }, std::chrono::seconds(20)));
    testsupport::Child blanker(
        {blankPath, "--wait", "20"},
        {"DISPLAY=" + display, "KT7_DISPLAY_BLANK_AFTER=600", "KT7_SESSION_RUN_FROM_MEMORY=1"});
    ASSERT_TRUE(blanker.started());
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            int timeout = 0, interval = 0, blanking = 0, exposures = 0;
            XGetScreenSaver(connection, &timeout, &interval, &blanking, &exposures);
            return timeout == 600;
        },
        std::chrono::seconds(20)))
        << "the server's screen saver was not set to the setting's 600 s";
    EXPECT_NE(outputOf("DISPLAY=" + display + " " + blankPath + " --show").find("screen saver: after 600 s"),
              std::string::npos);

    PressCounter application{
        connection, XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 320, 200, 0, 0, 0)};
    XSelectInput(connection, application.window, ButtonPressMask | ButtonReleaseMask);
    XMapWindow(connection, application.window);
    XWarpPointer(connection, None, application.window, 0, 0, 0, 0, 160, 100);
    XSync(connection, False);
    click(connection);
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            application.take();
            return application.presses == 1;
        },
        std::chrono::seconds(5)))
        << "a tap on an awake screen must reach the window";

    int eventBase = 0, errorBase = 0;
    ASSERT_TRUE(XScreenSaverQueryExtension(connection, &eventBase, &errorBase));
    XForceScreenSaver(connection, ScreenSaverActive);
    XSync(connection, False);
    // The blanker grabs the pointer as the blank begins; a grab of the test's
    // own fails while it holds it.
    ASSERT_TRUE(
        testsupport::eventually([&] { return pointerGrab(connection, application.window) == AlreadyGrabbed; },
                                std::chrono::seconds(10)))
        << "the blanker did not take the input of the blanked screen";

    click(connection);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            XScreenSaverQueryInfo(connection, DefaultRootWindow(connection), info);
            return info->state == ScreenSaverOff;
        },
        std::chrono::seconds(5)))
        << "the tap did not wake the screen";
    XFree(info);
    // Past the release the input is the application's again.
    ASSERT_TRUE(testsupport::eventually(
        [&] { return pointerGrab(connection, application.window) == GrabSuccess; }, std::chrono::seconds(5)))
        << "the blanker kept the input after the wake";
    application.take();
    EXPECT_EQ(application.presses, 1) << "the tap that woke the screen reached the window";
    EXPECT_EQ(application.releases, 1) << "the release of the waking tap reached the window: half a press";

    click(connection);
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            application.take();
            return application.presses == 2;
        },
        std::chrono::seconds(5)))
        << "the tap after the wake must reach the window";
    XCloseDisplay(connection);
}

// As its unit runs it: from a sealed copy in memory, off the root that an
// update makes read-only again. It runs so while it waits for its display.
TEST(BlankProgram, AskedToRunFromMemoryRunsFromASealedCopy) {
    // qemu-user names itself as every emulated program's /proc/PID/exe.
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    const std::string display = testsupport::freeDisplay();
    ASSERT_FALSE(display.empty());
    testsupport::Child blanker({blankPath, "--wait", "30"},
                               {"DISPLAY=" + display, "KT7_SESSION_RUN_FROM_MEMORY=1"});
    ASSERT_TRUE(blanker.started());
    std::string program;
    EXPECT_TRUE(testsupport::eventually(
        [&] {
            std::error_code error;
            program = std::filesystem::read_symlink("/proc/" + std::to_string(blanker.pid()) + "/exe", error)
                          .string();
            return program.rfind("/memfd:blank", 0) == 0;
        },
        std::chrono::seconds(10)))
        << program;
}

}  // namespace
