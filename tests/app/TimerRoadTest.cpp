// The road through the scenes as the three window timers drive it, on the
// manual clock.
#include <gtest/gtest.h>

#include "app/WindowTimers.h"
#include "scenes/MenuScene.h"
#include "scenes/PromptScene.h"
#include "scenes/RunScene.h"
#include "scenes/ShortcutScene.h"
#include "scenes/SplashScene.h"
#include "tests/app/LoaderFixture.h"

namespace {

using kt7test::LoaderWithBothApplications;
using platform::testing::clockNow;
using platform::testing::timerPeriod;

// A fatal failure in the inherited SetUp makes gtest skip the test body, so the tests can use
// window and handle without checking them.
class TimerRoad : public LoaderWithBothApplications {};

TEST_F(TimerRoad, SplashThenPromptWithForegroundTimerThenShortcuts) {
    const DWORD start = clockNow();
    startFirstScene(*window, u"");
    ASSERT_NE(current<SplashScene>(), nullptr);
    EXPECT_EQ(timerPeriod(handle, SceneTimer), 5000u);
    EXPECT_FALSE(timerRunning(ForegroundTimer));

    ASSERT_TRUE(deliverUntil([&] { return current<PromptScene>() != nullptr; }));
    // deliverUntil tests its condition before taking each message, so the clock still stands at
    // the message that switched the scene.
    EXPECT_EQ(clockNow() - start, 5000u);
    EXPECT_TRUE(timerRunning(ForegroundTimer));
    EXPECT_EQ(timerPeriod(handle, ForegroundTimer), 500u);
    EXPECT_TRUE(timerRunning(SceneTimer));

    // Every foreground-timer message while the prompt shows, by its time.
    std::vector<DWORD> foregroundTimes;
    // The bound ends the loop if the prompt never gives way; the scene check after it then reports
    // the failure.
    for (int i = 0; i < 100 && current<PromptScene>() != nullptr; ++i) {
        MSG message{};
        ASSERT_TRUE(deliverOne(&message));
        if (message.message == WM_TIMER && message.wParam == ForegroundTimer) {
            foregroundTimes.push_back(clockNow() - start);
        }
    }
    ASSERT_NE(current<ShortcutScene>(), nullptr);
    EXPECT_EQ(clockNow() - start, 10000u);
    // The nine certain ticks run from 5500 to 5500 + 500 * 8 = 9500. A tenth falls due at 10000
    // together with the scene change, so it may or may not be delivered and is not required.
    ASSERT_GE(foregroundTimes.size(), 9u);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(foregroundTimes[i], 5500u + 500u * i);
    EXPECT_FALSE(timerRunning(SceneTimer));
    EXPECT_FALSE(timerRunning(ForegroundTimer));
    EXPECT_TRUE(timerRunning(StartTimer));
}

TEST_F(TimerRoad, EachSceneStartsOnceThenTheLoaderClosesAfterTheDelay) {
    startFirstScene(*window, u"");
    ASSERT_TRUE(deliverUntil([&] { return current<ShortcutScene>() != nullptr; }));
    const DWORD shortcutsShown = clockNow();

    // The shortcut scene's onStart switches to the run scene from inside the
    // timer handler; the run scene's own onStart comes on a later message.
    ASSERT_TRUE(deliverUntil([&] { return current<RunScene>() != nullptr; }));
    // The link exists but the choice is not stored yet: the shortcut scene has done its work,
    // while the run scene is current but has not started.
    EXPECT_TRUE(device->exists("Windows\\Desktop\\VALMORE.lnk"));
    EXPECT_FALSE(device->exists("config.txt"));
    EXPECT_TRUE(timerRunning(StartTimer));

    // The start timer stopping marks the run scene's onStart as done, so the stored choice, the
    // close delay and the started program can be checked from here on.
    ASSERT_TRUE(deliverUntil([&] { return !timerRunning(StartTimer); }));
    EXPECT_EQ(device->readFile("config.txt"), kt7test::Valmore);
    EXPECT_EQ(timerPeriod(handle, SceneTimer), 120000u);
    // The program is a separate process outside the manual clock, so this waits in real time, up
    // to five seconds, for its log line.
    EXPECT_EQ(device->starts(1).size(), 1u);

    // Nothing runs again until the close delay ends the loader.
    while (deliverOne()) {
    }
    EXPECT_FALSE(IsWindow(handle));
    // The total equals the close delay alone, so the start steps of both scenes must take no time
    // on the manual clock.
    EXPECT_EQ(clockNow() - shortcutsShown, 120000u);
    EXPECT_EQ(device->starts().size(), 1u);
}

TEST_F(TimerRoad, PageDownInThePromptOpensTheChooserAndStopsItsTimers) {
    startFirstScene(*window, u"");
    ASSERT_TRUE(deliverUntil([&] { return current<PromptScene>() != nullptr; }));
    const DWORD promptShown = clockNow();
    platform::testing::injectKey(handle, VK_NEXT);
    // The small limit makes the test fail if the key does not open the chooser within five
    // messages.
    ASSERT_TRUE(deliverUntil([&] { return current<MenuScene>() != nullptr; }, 5));
    // An unchanged clock shows that the key did it, not a timer that came due meanwhile.
    EXPECT_EQ(clockNow(), promptShown);
    EXPECT_FALSE(timerRunning(SceneTimer));
    EXPECT_FALSE(timerRunning(ForegroundTimer));
}

TEST_F(TimerRoad, PageKeysDuringTheSplashAreIgnored) {
    startFirstScene(*window, u"");
    // Both keys are queued before any message is delivered, so they arrive while the splash is
    // showing. If they were kept for later, the prompt would not be the next scene.
    platform::testing::injectKey(handle, VK_NEXT);
    platform::testing::injectKey(handle, VK_PRIOR);
    ASSERT_TRUE(deliverUntil([&] { return current<SplashScene>() == nullptr; }));
    EXPECT_NE(current<PromptScene>(), nullptr);
}

TEST_F(TimerRoad, MenuStartNeverRunsTheForegroundTimer) {
    startFirstScene(*window, u"-menu");
    ASSERT_NE(current<MenuScene>(), nullptr);
    int delivered = 0;
    // The limit keeps a repeating timer from looping forever; reaching 50 then fails the check
    // after the loop.
    while (delivered < 50 && deliverOne()) {
        ++delivered;
        EXPECT_FALSE(timerRunning(ForegroundTimer));
        EXPECT_FALSE(timerRunning(SceneTimer));
    }
    // The chooser waits for the user: after its paint and start timer nothing is due.
    EXPECT_LT(delivered, 50);
    EXPECT_NE(current<MenuScene>(), nullptr);
}

TEST_F(TimerRoad, OtherTimerIdsChangeNothing) {
    startFirstScene(*window, u"-menu");
    // Posted messages are retrieved ahead of paint and timer messages, so the one delivery below
    // is meant for this one. No timer with id 7 is set; only the handler's choice by id is tested.
    PostMessageW(handle, WM_TIMER, 7, 0);
    ASSERT_TRUE(deliverOne());
    EXPECT_TRUE(IsWindow(handle));
    EXPECT_NE(current<MenuScene>(), nullptr);
}

}  // namespace
