// The entry as a whole: exit codes, message boxes and the quiet endings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "app/WinMain.h"
#include "platform/testing/testing.h"
#include "tests/app/TestDevice.h"
#include "tests/app/TestPlatform.h"
#include "tests/support/NotifyReceiver.h"
#include "tests/support/SystemCallFaults.h"

namespace {

using kt7test::callFault;
using kt7test::CallFault;
using platform::Win32Calls;
using platform::testing::RecordedMessageBox;

struct Box {
    bool owned;
    std::u16string text;
    bool operator==(const Box&) const = default;
};

void PrintTo(const Box& box, std::ostream* out) {
    *out << (box.owned ? "owned " : "unowned ") << ::testing::PrintToString(box.text);
}

class Entry : public ::testing::Test {
protected:
    void SetUp() override {
        kt7test::startOnTheTestPlatform();
        device.installBothApplications();
    }
    void TearDown() override { platform::testing::reset(); }

    int run(std::u16string commandLine = u"") {
        ::testing::internal::CaptureStderr();
        const int code = WinMain(GetModuleHandleW(nullptr), nullptr, commandLine.data(), SW_SHOW);
        standardError = ::testing::internal::GetCapturedStderr();
        return code;
    }

    // The boxes shown, each with its caption checked.
    std::vector<Box> boxes() {
        std::vector<Box> result;
        for (const RecordedMessageBox& box : platform::testing::takeMessageBoxes()) {
            EXPECT_EQ(box.caption, u"Error");
            EXPECT_EQ(box.type, MB_OK);
            result.push_back(Box{box.owner != nullptr, box.text});
        }
        return result;
    }

    // A process started by mistake would show up in the log within this time.
    std::vector<std::string> startsAfterAWhile() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return device.starts();
    }

    kt7test::TestDevice device;
    std::string standardError;
};

TEST_F(Entry, NormalStartRunsTheStoredChoiceAndEndsWithZero) {
    device.writeFile("config.txt", kt7test::Mirta);
    const DWORD start = platform::testing::clockNow();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(boxes(), std::vector<Box>{});
    EXPECT_EQ(device.starts(1), std::vector<std::string>{device.host(kt7test::Mirta).string()});
    EXPECT_EQ(platform::testing::clockNow() - start, 5000u + 5000u + 120000u);
}

TEST_F(Entry, NothingInstalledEndsWithTwoAndNoBox) {
    device.remove(kt7test::Valmore);
    device.remove(kt7test::Mirta);
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(boxes(), std::vector<Box>{});
    EXPECT_NE(standardError.find("kt7-loader: no application is installed"), std::string::npos)
        << standardError;
}

struct FailureCase {
    const char* name;
    CallFault fault;
    int times;
    std::u16string commandLine;
    std::vector<Box> expectedBoxes;
};

class EntryFailure : public Entry, public ::testing::WithParamInterface<FailureCase> {};

// Errors that reach the top level: their boxes, then exit code 3; nothing is
// started and no choice is stored.
TEST_P(EntryFailure, ShowsItsBoxesAndEndsWithThree) {
#if defined(__SANITIZE_ADDRESS__)
    // A release that fails keeps its memory; that is the failure being tested.
    std::optional<__lsan::ScopedDisabler> keptByFailedRelease;
    if (GetParam().fault.arm == callFault<&Win32Calls::LocalFree>.arm) keptByFailedRelease.emplace();
#endif
    GetParam().fault(GetParam().times);
    EXPECT_EQ(run(GetParam().commandLine), 3);
    EXPECT_EQ(boxes(), GetParam().expectedBoxes);
    EXPECT_EQ(startsAfterAWhile(), std::vector<std::string>{});
    EXPECT_FALSE(device.exists("config.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EntryFailure,
    ::testing::Values(
        FailureCase{"monitorInfo",
                    callFault<&Win32Calls::GetMonitorInfoW>,
                    -1,
                    u"",
                    {{false, u"Failed to get monitor info"}}},
        FailureCase{"windowCreation",
                    callFault<&Win32Calls::CreateWindowExW>,
                    -1,
                    u"",
                    {{false, u"Can't create window"}}},
        FailureCase{"topmost",
                    callFault<&Win32Calls::SetWindowPos>,
                    -1,
                    u"",
                    {{true, u"Can't set HWND_TOPMOST"}, {false, u"Can't create window"}}},
        FailureCase{"clientRectInCreation",
                    callFault<&Win32Calls::GetClientRect>,
                    1,
                    u"",
                    {{true, u"Can't get client rect"}, {false, u"Can't create window"}}},
        FailureCase{"image",
                    callFault<&Win32Calls::FindResourceW>,
                    1,
                    u"",
                    {{true, u"Can't load image"}, {false, u"Can't create window"}}},
        // The window and its splash scene exist when this error reaches the top level.
        FailureCase{
            "releaseArguments", callFault<&Win32Calls::LocalFree>, 1, u"", {{false, u"Can't free memory"}}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

struct QuietCase {
    const char* name;
    CallFault fault;
    const char* diagnostic;
};

class QuietEnding : public Entry, public ::testing::WithParamInterface<QuietCase> {};

// Errors of the timer and paint handlers destroy the window without a box:
// the loader ends with exit code 0, one diagnostics line, nothing started.
TEST_P(QuietEnding, DestroysTheWindowWithoutABox) {
    GetParam().fault();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(boxes(), std::vector<Box>{});
    EXPECT_NE(standardError.find(GetParam().diagnostic), std::string::npos) << standardError;
    EXPECT_EQ(startsAfterAWhile(), std::vector<std::string>{});
    EXPECT_FALSE(device.exists("config.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietEnding,
    ::testing::Values(QuietCase{"startTimer", callFault<&Win32Calls::KillTimer>, "KillTimer call error"},
                      QuietCase{"foreground", callFault<&Win32Calls::SetForegroundWindow>,
                                "SetForegroundWindow call error"},
                      QuietCase{"paint", callFault<&Win32Calls::BeginPaint>, "BeginPaint call error"}),
    [](const ::testing::TestParamInfo<QuietCase>& info) { return std::string(info.param.name); });

// An error out of a key handler reaches the top level while the window
// exists: Page Up in the prompt opens the chooser, whose background cannot be
// loaded. One box without owner, exit code 3, nothing started.
TEST_F(Entry, AKeyHandlerErrorGivesOneBoxWithoutOwnerAndThree) {
    const DWORD promptShown = platform::testing::clockNow() + 5000;
    platform::testing::atClockTime(promptShown + 1200, [] {
        kt7test::failCall<&platform::Win32Calls::FindResourceW>();
        platform::testing::injectKey(GetForegroundWindow(), VK_PRIOR);
    });
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(boxes(), (std::vector<Box>{{false, u"Can't load image"}}));
    EXPECT_EQ(startsAfterAWhile(), std::vector<std::string>{});
    EXPECT_FALSE(device.exists("config.txt"));
}

// The window's destruction handler swallows a failed EGL termination: the
// normal end still ends with 0.
TEST_F(Entry, ANormalEndWhoseEglTerminationFailsStillEndsWithZero) {
    kt7test::failCall<&platform::Win32Calls::ReleaseDC>();
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(boxes(), std::vector<Box>{});
    EXPECT_EQ(device.starts(1), std::vector<std::string>{device.host(kt7test::Valmore).string()});
}

TEST_F(Entry, MessageLoopThatCannotWaitEndsWithAnError) {
    // In virtual time a wait that nothing could ever end fails instead of
    // blocking: the chooser waits for input that never comes.
    EXPECT_EQ(run(u"-menu"), 3);
    EXPECT_EQ(boxes(), (std::vector<Box>{{false, u"Can't get message"}}));
}

struct SignalCase {
    const char* name;
    bool installed;
    CallFault fault;  // none: no arm
    std::u16string commandLine;
    int exitCode;
    std::vector<std::string> datagrams;  // without the watchdog's pings
    std::size_t pings;
};

class SupervisorRoad : public Entry, public ::testing::WithParamInterface<SignalCase> {};

// Whatever the road, the supervisor hears "READY=1" once when a frame was
// presented, never from a start that did not show one, of every error box
// (which waits for a hand, however long), and of the application's start.
// The loop pings every 2 s of the clock from the first frame on, never before.
TEST_P(SupervisorRoad, SaysReadyOnceExactlyWhenAFrameWasShownAndWhenTheApplicationStarted) {
    const SignalCase& c = GetParam();
    testsupport::NotifyReceiver supervisor(testsupport::NotifyReceiver::uniqueAbstractName());
    ASSERT_TRUE(supervisor.bound());
    platform::testing::signalStartsTo(supervisor.name());
    if (!c.installed) {
        device.remove(kt7test::Valmore);
        device.remove(kt7test::Mirta);
    }
    if (c.fault.arm != nullptr) c.fault();
    std::vector<std::string> received =
        supervisor.collectWhile([&] { EXPECT_EQ(run(c.commandLine), c.exitCode) << standardError; });
    std::vector<std::string> notices;
    std::size_t pings = 0;
    for (const std::string& datagram : received) {
        if (datagram != "WATCHDOG=1") {
            notices.push_back(datagram);
            continue;
        }
        EXPECT_NE(std::find(notices.begin(), notices.end(), "READY=1"), notices.end())
            << "a ping before the first frame";
        ++pings;
    }
    EXPECT_EQ(notices, c.datagrams);
    // Never more than one ping per 2 s of the clock. The loader never waits
    // for its supervisor, so a receiver held up (under qemu-user, or on a
    // loaded machine, where a third of them went) may lose some of a run's
    // pings: a datagram socket queues only a few. A loop that did not wake
    // for them would send a handful in 130 s.
    EXPECT_LE(pings, c.pings);
    EXPECT_GE(pings, c.pings / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, SupervisorRoad,
    ::testing::Values(
        // Splash, prompt and the application's 120 s: 130 s of pings.
        SignalCase{"normalStart", true, {}, u"", 0, {"READY=1", "KT7_APPLICATION_STARTED=1"}, 65},
        // The window closes at once after the failed start.
        SignalCase{
            "applicationCannotStart", true, callFault<&Win32Calls::CreateProcessW>, u"", 0, {"READY=1"}, 5},
        SignalCase{"nothingInstalled", false, {}, u"", 2, {}, 0},
        // The creation handler's box, then the entry's.
        SignalCase{"creationError",
                   true,
                   callFault<&Win32Calls::FindResourceW>,
                   u"",
                   3,
                   {"KT7_MESSAGE_BOX=1", "KT7_MESSAGE_BOX=1"},
                   0},
        SignalCase{"firstPaintFails", true, callFault<&Win32Calls::BeginPaint>, u"", 0, {}, 0},
        // The chooser's frame is shown before the loop fails, at once: the
        // manual clock has nothing to move to.
        SignalCase{"errorAfterTheChooserShowed", true, {}, u"-menu", 3, {"READY=1", "KT7_MESSAGE_BOX=1"}, 0}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

}  // namespace
