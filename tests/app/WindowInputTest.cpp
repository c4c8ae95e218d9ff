// Taps and keys on the loader window, and what an error escaping their
// handlers leaves behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include <GLES/gl.h>
#include <boost/make_shared.hpp>

#include "Common/Utils/OpenGL/Helpers.h"
#include "app/WindowTimers.h"
#include "tests/app/LoaderFixture.h"
#include "tests/support/SystemCallFaults.h"

namespace {

using kt7test::LoaderWithBothApplications;

// A scene that records what reaches it and can fail on a key, or meet a real
// GL error while drawing.
class RecordingScene : public Scene {
public:
    void draw() override {
        if (!glErrorInDraw) return;
        glLineWidth(-1.0f);
        checkGlError();
    }
    void onTap(std::int16_t x, std::int16_t y) override { taps.emplace_back(x, y); }
    void onKey(WPARAM virtualKey) override {
        keys.push_back(virtualKey);
        if (failOnKey) throw std::runtime_error("key failed");
    }

    std::vector<std::pair<int, int>> taps;
    std::vector<WPARAM> keys;
    bool failOnKey = false;
    bool glErrorInDraw = false;
};

class WindowInput : public LoaderWithBothApplications {
protected:
    void SetUp() override {
        LoaderWithBothApplications::SetUp();
        if (HasFatalFailure()) return;
        scene = boost::make_shared<RecordingScene>();
        scene->owner = window.get();
        window->scene = scene;
    }

    void deliverAll() {
        for (int i = 0; i < 20 && deliverOne(); ++i) {
        }
    }

    // Paints once and returns the diagnostics line of the quiet end that follows.
    std::string quietEndLine() {
        InvalidateRect(handle, nullptr, FALSE);
        ::testing::internal::CaptureStderr();
        deliverAll();
        const std::string standardError = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(IsWindow(handle));
        const std::size_t start = standardError.find("kt7-loader: ");
        if (start == std::string::npos) return standardError;
        return standardError.substr(start, standardError.find('\n', start) + 1 - start);
    }

    boost::shared_ptr<RecordingScene> scene;
};

TEST_F(WindowInput, TapCoordinatesAreSigned16BitHalves) {
    // The words as the 32 bits a tap message carries: where LPARAM has 32
    // bits (armhf), 0x8000FFFB does not fit its positive range and is the
    // negative value with the same bits.
    PostMessageW(handle, WM_LBUTTONDOWN, 0, static_cast<LPARAM>(std::uint32_t{0x8000FFFB}));
    PostMessageW(handle, WM_LBUTTONDOWN, 0, static_cast<LPARAM>(std::uint32_t{0x01E0031F}));
    deliverAll();
    EXPECT_EQ(scene->taps, (std::vector<std::pair<int, int>>{{-5, -32768}, {799, 480}}));
}

TEST_F(WindowInput, QuickSecondTapIsADoubleClickThatDoesNotReachTheScene) {
    platform::testing::injectTap(handle, 300, 200);
    platform::testing::injectTap(handle, 300, 200);
    deliverAll();
    EXPECT_EQ(scene->taps, (std::vector<std::pair<int, int>>{{300, 200}}));
}

TEST_F(WindowInput, KeysReachTheScene) {
    platform::testing::injectKey(handle, VK_DOWN);
    platform::testing::injectKey(handle, VK_RETURN);
    deliverAll();
    EXPECT_EQ(scene->keys, (std::vector<WPARAM>{VK_DOWN, VK_RETURN}));
}

TEST_F(WindowInput, EraseBackgroundDrawsNothingAndAnswersZero) {
    EXPECT_EQ(SendMessageW(handle, WM_ERASEBKGND, 0, 0), 0);
    EXPECT_TRUE(IsWindow(handle));
}

TEST_F(WindowInput, ClientRectFailingWhilePaintingDestroysTheWindowQuietly) {
    window->switchToSplash();
    kt7test::failCall<&platform::Win32Calls::GetClientRect>();
    ::testing::internal::CaptureStderr();
    deliverAll();
    const std::string standardError = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_TRUE(platform::testing::takeMessageBoxes().empty());
    EXPECT_NE(standardError.find("Can't get client rect"), std::string::npos) << standardError;
}

// An earlier platform failure's last error has nothing to do with a GL error:
// the line names the error alone.
TEST_F(WindowInput, AQuietEndNoPlatformCallCausedCarriesNoOldReason) {
    scene->glErrorInDraw = true;
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(quietEndLine(), "kt7-loader: OpenGL error\n");
}

// A failed platform call's reason is the one it gave, even when later calls
// (the window's destruction) change the last error.
TEST_F(WindowInput, AQuietEndAfterAFailedPlatformCallCarriesItsReason) {
    kt7test::failCall<&platform::Win32Calls::GetClientRect>(-1, ERROR_INVALID_WINDOW_HANDLE);
    window->switchToSplash();
    EXPECT_EQ(quietEndLine(), "kt7-loader: Can't get client rect: Invalid window handle.\n");
}

// A key handler's error leaves the message loop. The window object is then
// destroyed by the unwinding; the platform window goes with it, unhooked
// first, so neither its destruction nor its timers reach the dead object.
TEST_F(WindowInput, KeyErrorLeavesTheLoopAndTheDeadObjectGetsNoMessage) {
    window->armSceneTimer(1000);
    SetTimer(handle, ForegroundTimer, 500, nullptr);
    scene->failOnKey = true;
    platform::testing::injectKey(handle, VK_DOWN);
    EXPECT_THROW(
        {
            try {
                runMessageLoop(*window);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "key failed");
                throw;
            }
        },
        std::runtime_error);
    ASSERT_TRUE(IsWindow(handle));

    window.reset();
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_FALSE(timerRunning(SceneTimer));
    EXPECT_FALSE(timerRunning(ForegroundTimer));
    // Had the destruction reached the object, its handler would have posted
    // the quit message; nothing at all is left to deliver, nor a timer that
    // the loop could wait for.
    MSG message{};
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), -1)
        << "message " << message.message << " for window " << message.hwnd;
}

}  // namespace
