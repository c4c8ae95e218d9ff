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

namespace {

using kt7test::LoaderWithBothApplications;
using kt7test::Mirta;
using kt7test::Valmore;
using kt7test::wide;

class LaunchScenes : public LoaderWithBothApplications {
protected:
    // Runs the launch road from the shortcut scene until the run scene has
    // started (its start timer has fired).
    void launch() {
        window->switchToShortcuts();
        ASSERT_TRUE(
            deliverUntil([&] { return current<RunScene>() != nullptr && !timerRunning(StartTimer); }));
    }
};

TEST_F(LaunchScenes, StartedApplicationWithDelayedCloseKeepsTheLoaderUpFor120s) {
    window->selection = wide(Mirta);
    launch();
    EXPECT_EQ(platform::testing::timerPeriod(handle, SceneTimer), 120000u);
    EXPECT_EQ(device->starts(1), std::vector<std::string>{device->host(Mirta).string()});
    EXPECT_EQ(device->readFile("config.txt"), Mirta);
    for (const char* shortcut : {"Windows\\Desktop\\VALMORE.lnk", "Windows\\Desktop\\MIRTA.lnk"}) {
        EXPECT_TRUE(device->exists(shortcut)) << shortcut;
    }
}

TEST_F(LaunchScenes, FailedStartClosesAtOnceWithTheChoiceStored) {
    window->selection = wide(Mirta);
    device->remove(Mirta);
    ::testing::internal::CaptureStderr();
    launch();
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(platform::testing::timerPeriod(handle, SceneTimer), 0u);
    EXPECT_EQ(device->readFile("config.txt"), Mirta);
    EXPECT_NE(standardError.find("kt7-loader: can't start"), std::string::npos) << standardError;
    const DWORD started = platform::testing::clockNow();
    while (deliverOne()) {
    }
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(platform::testing::clockNow(), started);
}

TEST_F(LaunchScenes, StartedProgramWithoutCatalogueEntryClosesAtOnce) {
    const std::string other = "Other\\Tool.exe";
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
    EXPECT_EQ(platform::testing::clockNow() - started, 120000u);
}

class ShortcutFailure : public LaunchScenes,
                        public ::testing::WithParamInterface<std::pair<const char*, const char*>> {};

// The error reaches the timer handler: the window is destroyed without a
// box, nothing is started and no choice is stored.
TEST_P(ShortcutFailure, EndsTheLoaderQuietly) {
    platform::testing::failCall(GetParam().first);
    ::testing::internal::CaptureStderr();
    window->switchToShortcuts();
    while (deliverOne()) {
    }
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_TRUE(platform::testing::takeMessageBoxes().empty());
    EXPECT_NE(standardError.find(GetParam().second), std::string::npos) << standardError;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(device->starts().empty());
    EXPECT_FALSE(device->exists("config.txt"));
}

INSTANTIATE_TEST_SUITE_P(Errors, ShortcutFailure,
                         ::testing::Values(std::pair{"SHGetSpecialFolderPath",
                                                     "Can't get desktop directory path"},
                                           std::pair{"SHCreateShortcut", "Can't create shortcut"}));

}  // namespace
