// The supervisor learns that the loader is up from the window's first
// presented frame: not at its creation, and never a second time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "scenes/PromptScene.h"
#include "scenes/SplashScene.h"
#include "tests/app/LoaderFixture.h"
#include "tests/support/NotifyReceiver.h"

namespace {

using testsupport::NotifyReceiver;

class FirstFrameSignal : public kt7test::LoaderFixture {};

TEST_F(FirstFrameSignal, ComesWithTheFirstPresentedFrameAndOnlyThen) {
    NotifyReceiver supervisor(NotifyReceiver::uniqueAbstractName());
    ASSERT_TRUE(supervisor.bound());
    platform::testing::signalStartsTo(supervisor.name());
    device->installBothApplications();
    ASSERT_TRUE(createWindow());
    startFirstScene(*window, u"");
    ASSERT_NE(current<SplashScene>(), nullptr);
    EXPECT_EQ(supervisor.pending(), std::vector<std::string>{}) << "before any frame";

    MSG message{};
    while (deliverOne(&message) && message.message != WM_PAINT) {
        EXPECT_EQ(supervisor.pending(), std::vector<std::string>{}) << "before the first frame";
    }
    ASSERT_EQ(message.message, WM_PAINT);
    EXPECT_EQ(supervisor.pending(), std::vector<std::string>{"READY=1"});

    // The prompt's frames, then the whole road to the end: the loop's pings
    // and the application's start follow, never a second READY=1.
    int frames = 0;
    const std::vector<std::string> after = supervisor.collectWhile([&] {
        ASSERT_TRUE(deliverUntil([&] { return current<PromptScene>() != nullptr; }));
        while (deliverOne(&message)) {
            if (message.message == WM_PAINT) ++frames;
        }
    });
    EXPECT_GE(frames, 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), "READY=1"), 0) << "a second READY=1";
}

}  // namespace
