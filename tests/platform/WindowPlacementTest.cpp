// What the X server and a window manager see of our windows: names, class,
// full-screen and topmost state, stacking and focus.
#include <fcntl.h>

#include "WindowTestSupport.h"
#include "XTestSupport.h"

using namespace windowtest;

namespace {

// Windows are made and changed through Win32 calls, and most results are read back over the fake
// user's own X connection, so the tests see what other clients see. Because two connections have
// no common order, tests that depend on a window being mapped wait until it is viewable first. The
// stacking and focus tests skip when a window manager runs, since it would decide the outcome. The
// monitor and device context tests check the Win32 side and the handles given to EGL.
class WindowPlacementTest : public WindowTest {
protected:
    FakeUser user;
};

TEST_F(WindowPlacementTest, TheWindowCarriesItsTitleAndClassName) {
    ASSERT_NE(user.display(), nullptr);
    HWND target = window(0, 0, 200, 100, u"Grüße €");
    ASSERT_NE(target, nullptr);
    const Window xWindow = FakeUser::xWindowOf(target);
    EXPECT_EQ(user.utf8Property(xWindow, "_NET_WM_NAME"), "Grüße €");
    // A property of type STRING holds Latin-1: ü becomes FC, ß becomes DF, and the euro sign,
    // which Latin-1 lacks, becomes a question mark. The literal is split because the e after DF
    // would otherwise be read as another hex digit.
    EXPECT_EQ(user.stringProperty(xWindow, XA_WM_NAME, XA_STRING),
              "Gr\xFC\xDF"
              "e ?");
    XClassHint hint{};
    ASSERT_TRUE(XGetClassHint(user.display(), xWindow, &hint));
    EXPECT_STREQ(hint.res_class, "KT7 Platform Test");
    // XGetClassHint allocates both strings and leaves them to the caller to free.
    XFree(hint.res_name);
    XFree(hint.res_class);
}

TEST_F(WindowPlacementTest, AWindowOverThePrimaryMonitorIsFullScreenAndCanBeMadeTopmost) {
    ASSERT_NE(user.display(), nullptr);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info));
    const RECT& screen = info.rcMonitor;
    HWND target = keep(createTestWindow(screen.left, screen.top, screen.right - screen.left,
                                        screen.bottom - screen.top, false));
    // The two flags make the zero position and size ignored, so the window still covers the
    // monitor and only its topmost state changes.
    ASSERT_TRUE(SetWindowPos(target, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    XSync(user.display(), False);
    const std::vector<Atom> state = user.atomProperty(FakeUser::xWindowOf(target), "_NET_WM_STATE");
    EXPECT_NE(std::find(state.begin(), state.end(), user.atom("_NET_WM_STATE_FULLSCREEN")), state.end());
    EXPECT_NE(std::find(state.begin(), state.end(), user.atom("_NET_WM_STATE_ABOVE")), state.end());

    // Same corner, but neither monitor-sized nor topmost, so no state may be set.
    HWND small = keep(createTestWindow(screen.left, screen.top, 100, 100, false));
    const std::vector<Atom> smallState = user.atomProperty(FakeUser::xWindowOf(small), "_NET_WM_STATE");
    EXPECT_TRUE(smallState.empty());
}

TEST_F(WindowPlacementTest, WithoutAWindowManagerATopmostWindowStaysAboveOtherPrograms) {
    ASSERT_NE(user.display(), nullptr);
    if (user.windowManagerRunning()) GTEST_SKIP() << "the window manager keeps windows above";
    HWND target = window(0, 0, 300, 200);
    ASSERT_TRUE(SetWindowPos(target, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE));
    ASSERT_TRUE(user.waitUntilViewable(target));

    // Another program maps its window over ours, as a started application does.
    Display* other = user.display();
    // It spans 50 to 350 across and 50 to 250 down, so it overlaps our window, which starts at the
    // origin.
    const Window foreign = XCreateSimpleWindow(other, DefaultRootWindow(other), 50, 50, 300, 200, 0, 0, 0);
    XMapRaised(other, foreign);
    XSync(other, False);

    const Window ours = FakeUser::xWindowOf(target);
    auto oursOnTop = [&] {
        const std::vector<Window> order = user.stackingOrder();
        auto oursAt = std::find(order.begin(), order.end(), ours);
        auto foreignAt = std::find(order.begin(), order.end(), foreign);
        // A later place in the list counts as higher. Both windows must be found first, because a
        // missing one gives the end iterator, which would compare as topmost.
        return oursAt != order.end() && foreignAt != order.end() && oursAt > foreignAt;
    };
    const auto start = std::chrono::steady_clock::now();
    while (!oursOnTop() && millisecondsSince(start) < 2000) {
        // The platform handles its events on this thread, so it can answer the foreign window only
        // while messages are pumped.
        pumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(oursOnTop());
    XDestroyWindow(other, foreign);
    XSync(other, False);
}

TEST_F(WindowPlacementTest, WithoutAWindowManagerTheForegroundWindowGetsTheKeyboard) {
    ASSERT_NE(user.display(), nullptr);
    if (user.windowManagerRunning()) GTEST_SKIP() << "the window manager decides about focus";
    auto focused = [&] {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(user.display(), &focus, &revert);
        return focus;
    };
    HWND first = window(0, 0, 100, 100);
    HWND second = window(0, 0, 100, 100);
    ASSERT_TRUE(user.waitUntilViewable(first));
    ASSERT_TRUE(user.waitUntilViewable(second));
    // A new visible window is the active one.
    EXPECT_EQ(focused(), FakeUser::xWindowOf(second));
    EXPECT_EQ(GetForegroundWindow(), second);

    ASSERT_TRUE(SetForegroundWindow(first));
    EXPECT_EQ(focused(), FakeUser::xWindowOf(first));
    EXPECT_EQ(GetForegroundWindow(), first);

    // Asked before the window is shown, the focus follows when it is mapped.
    HWND hidden = hiddenWindow();
    // X refuses the input focus to a window that is not viewable, so the request has to be kept
    // until the window is mapped.
    ASSERT_TRUE(SetForegroundWindow(hidden));
    ASSERT_TRUE(SetWindowPos(hidden, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW));
    ASSERT_TRUE(user.waitUntilViewable(hidden));
    EXPECT_EQ(focused(), FakeUser::xWindowOf(hidden));
}

TEST_F(WindowPlacementTest, ThePrimaryMonitorContainsTheOrigin) {
    HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    ASSERT_NE(monitor, nullptr);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(GetMonitorInfoW(monitor, &info));
    EXPECT_EQ(info.dwFlags, MONITORINFOF_PRIMARY);
    EXPECT_LE(info.rcMonitor.left, 0);
    EXPECT_LE(info.rcMonitor.top, 0);
    // The right and bottom edges lie outside the rectangle, so they must be greater than 0, while
    // left and top may equal it.
    EXPECT_GT(info.rcMonitor.right, 0);
    EXPECT_GT(info.rcMonitor.bottom, 0);

    // A point far from the monitors gives null or the primary monitor, depending on the flag
    // alone.
    EXPECT_EQ(MonitorFromPoint(POINT{-100000, -100000}, MONITOR_DEFAULTTONULL), nullptr);
    EXPECT_EQ(MonitorFromPoint(POINT{-100000, -100000}, MONITOR_DEFAULTTOPRIMARY), monitor);

    // A size of 20 is less than the 40 bytes of MONITORINFO, so the call must refuse it. Clearing
    // the last error first proves that the code read afterwards comes from this call.
    info.cbSize = 20;
    SetLastError(0);
    EXPECT_FALSE(GetMonitorInfoW(monitor, &info));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(WindowPlacementTest, DeviceContextsNameTheWindowForEgl) {
    HWND target = window(0, 0, 100, 100);
    HDC deviceContext = GetDC(target);
    ASSERT_NE(deviceContext, nullptr);
    const platform::EglNativeTarget native = platform::eglNative(deviceContext, target);
    ASSERT_NE(native.display, nullptr);
    EXPECT_NE(native.window, 0u);
    // Started applications must not inherit the loader's X connection.
    EXPECT_NE(fcntl(ConnectionNumber(native.display), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(ReleaseDC(target, deviceContext), 1);

    HWND other = window(0, 0, 100, 100);
    // The context was taken for the first window and is already released, so releasing it through
    // another window must report 0.
    EXPECT_EQ(ReleaseDC(other, deviceContext), 0);
    DestroyWindow(target);
    // The window is gone but its handle values remain: the lookup must give an empty target, not
    // the old display.
    EXPECT_EQ(platform::eglNative(deviceContext, target).display, nullptr);
    EXPECT_EQ(platform::eglNative(nullptr, target).window, 0u);
}

}  // namespace
