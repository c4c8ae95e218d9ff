// The supervisor learns that the loader is up from the window's first
// presented frame: not at its creation, and never a second time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scenes/PromptScene.h"
#include "scenes/SplashScene.h"
#include "tests/app/LoaderFixture.h"
#include "tests/support/NotifyReceiver.h"

namespace {

using testsupport::NotifyReceiver;

class StartSignal : public kt7test::LoaderFixture {};

TEST_F(StartSignal, ComesWithTheFirstPresentedFrameAndOnlyThen) {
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

    // The prompt's frames, then the whole road to the end: nothing more.
    ASSERT_TRUE(deliverUntil([&] { return current<PromptScene>() != nullptr; }));
    int frames = 0;
    while (deliverOne(&message)) {
        if (message.message == WM_PAINT) ++frames;
    }
    EXPECT_GE(frames, 1);
    EXPECT_EQ(supervisor.pending(), std::vector<std::string>{}) << "after the first frame";
}

}  // namespace
