// The shortcut and run scenes: the close delay, and the errors that end the
// loader quietly before anything is started.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/WindowTimers.h"
#include "scenes/RunScene.h"
#include "scenes/ShortcutScene.h"
#include "tests/app/LoaderFixture.h"
#include "tests/support/ProcessProbes.h"
#include "tests/support/SystemCallFaults.h"

namespace {

using kt7test::LoaderWithBothApplications;
using kt7test::Mirta;
using kt7test::Valmore;
using kt7test::wide;

// Drives the loader's window one message at a time through the shortcut scene and into the run
// scene, then looks at what was started, stored and left running. The run scene does its work when
// StartTimer fires: it stores the selection in config.txt and starts the application. SceneTimer
// then holds the close delay, and a period of 0 means there is none. Delays are measured on the
// test clock, while started programs run in real time. A selection or fault therefore has to be in
// place before the messages that use it are delivered.
class LaunchScenes : public LoaderWithBothApplications {
protected:
    // Runs the launch road from the shortcut scene until the run scene has
    // started (its start timer has fired).
    void launch() {
        window->switchToShortcuts();
        // Both conditions are needed: when the run scene becomes current its start timer is still
        // pending, and nothing has been started yet. A failed ASSERT leaves only launch(), and the
        // calling test goes on.
        ASSERT_TRUE(
            deliverUntil([&] { return current<RunScene>() != nullptr && !timerRunning(StartTimer); }));
    }
};

TEST_F(LaunchScenes, StartedApplicationWithDelayedCloseKeepsTheLoaderUpFor120s) {
    window->selection = wide(Mirta);
    launch();
    EXPECT_EQ(platform::testing::timerPeriod(handle, SceneTimer), 120000u);
    // Comparing the whole list checks the path and the number of starts together.
    EXPECT_EQ(device->starts(1), std::vector<std::string>{device->host(Mirta).string()});
    EXPECT_EQ(device->readFile("config.txt"), Mirta);
    // Shortcuts are expected for both applications, not just for the selected one.
    for (const char* shortcut : {"Windows\\Desktop\\VALMORE.lnk", "Windows\\Desktop\\MIRTA.lnk"}) {
        EXPECT_TRUE(device->exists(shortcut)) << shortcut;
    }
}

TEST_F(LaunchScenes, FailedStartClosesAtOnceWithTheChoiceStored) {
    // Where spawning can't report a failed exec, the loader would take the start as successful,
    // and the test would have nothing to observe.
    if (!testsupport::spawnReportsExecFailures()) GTEST_SKIP() << testsupport::spawnUnderEmulation;
    window->selection = wide(Mirta);
    // The selection still names the application, but its program is gone, so the start is what
    // fails.
    device->remove(Mirta);
    ::testing::internal::CaptureStderr();
    launch();
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(platform::testing::timerPeriod(handle, SceneTimer), 0u);
    EXPECT_EQ(device->readFile("config.txt"), Mirta);
    EXPECT_NE(standardError.find("kt7-loader: can't start"), std::string::npos) << standardError;
    // Delivering messages until none is left closes the window. An unchanged clock proves that no
    // timer had to run out for it.
    const DWORD started = platform::testing::clockNow();
    while (deliverOne()) {
    }
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(platform::testing::clockNow(), started);
}

TEST_F(LaunchScenes, StartedProgramWithoutCatalogueEntryClosesAtOnce) {
    const std::string other = "Other\\Tool.exe";
    // The program is installed so that its start succeeds. The missing delay is thus not the
    // result of a failed start.
    device->installApplication(other);
    window->selection = wide(other);
    launch();
    EXPECT_EQ(platform::testing::timerPeriod(handle, SceneTimer), 0u);
    EXPECT_EQ(device->starts(1), std::vector<std::string>{device->host(other).string()});
}

TEST_F(LaunchScenes, CloseDelayEndsWithTheWindowClosed) {
    launch();
    const DWORD started = platform::testing::clockNow();
    while (deliverOne()) {
    }
    EXPECT_FALSE(IsWindow(handle));
    // The match can be exact because the test clock is compared, not real time. Unsigned
    // subtraction stays right even if the clock wraps in between.
    EXPECT_EQ(platform::testing::clockNow() - started, 120000u);
}

struct StoreStep {
    const char* name;
    kt7test::CallFault fault;
};

// GoogleTest finds this through the parameter's namespace and shows the step's name in place of
// the raw bytes of the struct.
void PrintTo(const StoreStep& step, std::ostream* out) {
    *out << step.name;
}

// LaunchScenes is already a test fixture, so only the parameter interface is added. TestWithParam
// would bring in a second Test base.
class FailedStore : public LaunchScenes, public ::testing::WithParamInterface<StoreStep> {};

// Storing the choice fails at the named step: the old config.txt stays whole,
// and the application is still started with the close delay.
TEST_P(FailedStore, StillStartsTheApplicationWithTheCloseDelay) {
    // The earlier choice differs from the new one, so the file's content shows which of the two
    // survived.
    device->writeFile("config.txt", Valmore);
    window->selection = wide(Mirta);
    window->switchToShortcuts();
    // Waits only for the scene, not for its start timer as launch() does. The fault is then armed
    // between the two and meets the calls made when the timer fires, not those of the shortcut
    // scene.
    ASSERT_TRUE(deliverUntil([&] { return current<RunScene>() != nullptr; }));
    GetParam().fault(1);
    ASSERT_TRUE(deliverUntil([&] { return !timerRunning(StartTimer); }));
    EXPECT_EQ(device->readFile("config.txt"), Valmore);
    EXPECT_EQ(device->starts(1), std::vector<std::string>{device->host(Mirta).string()});
    EXPECT_TRUE(timerRunning(SceneTimer));
    EXPECT_EQ(platform::testing::timerPeriod(handle, SceneTimer), 120000u);
}

// The content's write comes at fclose: the text is short.
INSTANTIATE_TEST_SUITE_P(
    Steps, FailedStore,
    ::testing::Values(StoreStep{"fopen", kt7test::callFault<&platform::Win32Calls::fopen>},
                      StoreStep{"fputwc", kt7test::callFault<&platform::Win32Calls::fputwc>},
                      StoreStep{"write", kt7test::callFault<&platform::HostCalls::write>},
                      StoreStep{"rename", kt7test::callFault<&platform::HostCalls::rename>}));

// During the close delay the loader only waits: no key or tap starts
// anything, switches a scene or shortens the delay.
TEST_F(LaunchScenes, KeysAndTapsDuringTheCloseDelayDoNothing) {
    window->selection = wide(Mirta);
    launch();
    ASSERT_EQ(device->starts(1).size(), 1u);
    const DWORD started = platform::testing::clockNow();
    for (WPARAM key : {WPARAM{VK_PRIOR}, WPARAM{VK_NEXT}, WPARAM{VK_RETURN}, WPARAM{VK_UP}, WPARAM{VK_DOWN}})
        platform::testing::injectKey(handle, key);
    platform::testing::injectTap(handle, 211, 130);
    platform::testing::injectTap(handle, 400, 230);
    // Seven messages for five keys and two taps. Checking the type of each shows that no timer
    // message was delivered among them.
    for (int i = 0; i < 7; ++i) {
        MSG message{};
        ASSERT_TRUE(deliverOne(&message));
        EXPECT_TRUE(message.message == WM_KEYDOWN || message.message == WM_LBUTTONDOWN) << message.message;
    }
    EXPECT_NE(current<RunScene>(), nullptr);
    // Handling the input must not use up any of the delay.
    EXPECT_EQ(platform::testing::clockNow(), started);
    EXPECT_EQ(platform::testing::timerPeriod(handle, SceneTimer), 120000u);
    EXPECT_FALSE(timerRunning(StartTimer));
    // A real sleep, since a wrongly started program would need real time to leave its trace. The
    // test clock does not cover that.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(device->starts().size(), 1u);

    while (deliverOne()) {
    }
    EXPECT_FALSE(IsWindow(handle));
    // Counted from before the input, so a delay that was restarted or cut short by a key or tap
    // would show here.
    EXPECT_EQ(platform::testing::clockNow() - started, 120000u);
    EXPECT_EQ(device->starts().size(), 1u);
}

class ShortcutFailure : public LaunchScenes,
                        public ::testing::WithParamInterface<std::pair<kt7test::CallFault, const char*>> {};

// The error reaches the timer handler: the window is destroyed without a
// box, nothing is started and no choice is stored.
TEST_P(ShortcutFailure, EndsTheLoaderQuietly) {
    // Armed before the scene switch, because the shortcut scene makes the failing call and the run
    // scene must not be reached.
    GetParam().first();
    ::testing::internal::CaptureStderr();
    window->switchToShortcuts();
    while (deliverOne()) {
    }
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_TRUE(platform::testing::takeMessageBoxes().empty());
    EXPECT_NE(standardError.find(GetParam().second), std::string::npos) << standardError;
    // Gives a program started by mistake time to be recorded before the list is expected to be
    // empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(device->starts().empty());
    EXPECT_FALSE(device->exists("config.txt"));
}

// Each pair holds the failing call and the text expected on stderr. The literals decay to const
// char*, so both pairs have the same type despite their different lengths.
INSTANTIATE_TEST_SUITE_P(
    Errors, ShortcutFailure,
    ::testing::Values(std::pair{kt7test::callFault<&platform::Win32Calls::SHGetSpecialFolderPath>,
                                "Can't get desktop directory path"},
                      std::pair{kt7test::callFault<&platform::Win32Calls::SHCreateShortcut>,
                                "Can't create shortcut"}));

}  // namespace
