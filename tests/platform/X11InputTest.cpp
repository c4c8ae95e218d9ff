// Real X input through the platform layer: key presses, clicks, double
// clicks, exposures and the window manager's close request.
#include <time.h>

#include <thread>

#include "WindowTestSupport.h"
#include "XTestSupport.h"

using namespace windowtest;

namespace {

// Tests here drive a window from the `user` connection and read the outcome from the platform's
// message queue.
class X11InputTest : public WindowTest {
protected:
    // A shown window with the keyboard.
    HWND focusedWindow(int x = 0, int y = 0) {
        HWND target = window(x, y, 320, 200);
        EXPECT_NE(target, nullptr);
        // X refuses the input focus to a window that is not viewable, so this wait has to come
        // before SetForegroundWindow.
        EXPECT_TRUE(user.waitUntilViewable(target));
        EXPECT_TRUE(SetForegroundWindow(target));
        XSync(user.display(), False);
        // Drains what showing and focusing the window queued, so that the next message a test
        // reads comes from its own input.
        pumpMessages();
        return target;
    }

    // Built with the fixture, before SetUp runs, and closed after TearDown. Its display is null if
    // the server cannot be reached, hence the ASSERT_NE that opens the tests using it.
    FakeUser user;
};

struct KeyCase {
    KeySym symbol;
    WPARAM virtualKey;
};

TEST_F(X11InputTest, KeyPressesArriveAsVirtualKeys) {
    ASSERT_NE(user.display(), nullptr);
    HWND target = focusedWindow();
    const KeyCase cases[] = {{XK_Next, VK_NEXT},
                             {XK_Prior, VK_PRIOR},
                             {XK_Up, VK_UP},
                             {XK_Down, VK_DOWN},
                             {XK_Return, VK_RETURN},
                             {XK_KP_Enter, VK_RETURN},
                             {XK_Escape, VK_ESCAPE},
                             {XK_a, 'A'},
                             {XK_7, '7'},
                             {XK_F2, VK_F1 + 1}};
    int pressed = 0;
    for (const KeyCase& key : cases) {
        if (!user.pressKey(key.symbol)) continue;  // no such key on this keyboard
        ++pressed;
        // pressKey also releases the key, and nextMessage skips nothing but paints. A message
        // queued for the release would therefore be read as the next case's key press and fail it.
        const MSG message = nextMessage(target);
        EXPECT_EQ(message.message, WM_KEYDOWN) << XKeysymToString(key.symbol);
        EXPECT_EQ(message.wParam, key.virtualKey) << XKeysymToString(key.symbol);
    }
    // Of the ten cases, at most two may be missing from the keyboard, so skipping cannot empty the
    // test.
    EXPECT_GE(pressed, 8);
}

TEST_F(X11InputTest, ClicksArriveInClientCoordinatesAndAQuickSecondOneIsADoubleClick) {
    ASSERT_NE(user.display(), nullptr);
    if (user.windowManagerRunning()) GTEST_SKIP() << "a window manager decides where the window goes";
    HWND target = focusedWindow(100, 50);
    // The window's corner is at (100, 50), so root position (137, 71) must arrive as client
    // position (37, 21), with x in the low word of lParam and y in the high word.
    user.click(100 + 37, 50 + 21);
    MSG message = nextMessage(target);
    EXPECT_EQ(message.message, WM_LBUTTONDOWN);
    EXPECT_EQ(message.lParam & 0xFFFF, 37);
    EXPECT_EQ((message.lParam >> 16) & 0xFFFF, 21);

    // One pixel away in each direction, which still counts as the same place: the distance limit
    // tested below is 4 pixels.
    user.click(100 + 38, 50 + 22);
    message = nextMessage(target);
    EXPECT_EQ(message.message, WM_LBUTTONDBLCLK);
    EXPECT_EQ(message.lParam & 0xFFFF, 38);
}

TEST_F(X11InputTest, TheSleepingLoopWakesAtOnceForAKeyPress) {
    ASSERT_NE(user.display(), nullptr);
    HWND target = focusedWindow();
    std::thread presser([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Opened inside the thread, so this connection is used by the presser alone while the main
        // thread waits on the platform's.
        FakeUser other;
        other.pressKey(XK_Next);
    });
    // The waiting thread's own time: the presser's connection to the X
    // server is no part of the loop (under qemu-user, translating its code
    // the first time cost more than the whole bound).
    timespec cpuBefore{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
    const auto start = std::chrono::steady_clock::now();
    // The limit lies far above the 300 ms delay, so a loop that misses the key press fails through
    // the watchdog instead of blocking.
    const MSG message = nextMessage(target, 5000);
    const double waited = millisecondsSince(start);
    timespec cpuAfter{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
    // Destroying a thread that is still joinable would end the process, so it is joined before the
    // test can return.
    presser.join();
    EXPECT_EQ(message.message, WM_KEYDOWN);
    EXPECT_EQ(message.wParam, VK_NEXT);
    // The thread's sleep may begin a little before `start` is read, so slightly less than 300 ms
    // is accepted.
    EXPECT_GE(waited, 290.0);
    EXPECT_LT(waited, 400.0);
    // The waiting loop sleeps: it costs next to nothing.
    const double cpu =
        (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1000.0 + (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1e6;
    // The nanosecond difference may be negative and still add up: from 2.999 s to 3.004 s gives
    // 1000 - 995 = 5 ms.
    EXPECT_LT(cpu, 30.0);
}

TEST_F(X11InputTest, AnExposureAsksForAPaint) {
    ASSERT_NE(user.display(), nullptr);
    HWND target = focusedWindow();
    MSG message;
    // Shows that no paint is pending beforehand, so the one found later must come from the
    // exposure.
    EXPECT_FALSE(PeekMessageW(&message, target, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    // From (0, 0), a width and height of zero reach to the window's far edges; the final True
    // makes the server send exposure events for the cleared area.
    XClearArea(user.display(), FakeUser::xWindowOf(target), 0, 0, 0, 0, True);
    XSync(user.display(), False);
    SetTimer(target, watchdogTimer, 3000, nullptr);
    // nextMessage would dispatch the paint and go on waiting, so the queue is read directly. If no
    // paint comes, the timer's message ends the wait and fails the check below.
    ASSERT_EQ(GetMessageW(&message, target, 0, 0), 1);
    EXPECT_EQ(message.message, WM_PAINT);
}

TEST_F(X11InputTest, TheWindowManagersCloseRequestBecomesWmClose) {
    ASSERT_NE(user.display(), nullptr);
    HWND target = focusedWindow();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = FakeUser::xWindowOf(target);
    event.xclient.message_type = user.atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(user.atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which is the platform's connection.
    XSendEvent(user.display(), event.xclient.window, False, NoEventMask, &event);
    XSync(user.display(), False);
    const MSG message = nextMessage(target);
    EXPECT_EQ(message.message, WM_CLOSE);
}

// Two taps `gapMs` apart, the second shifted by (dx, dy), and the message expected for that second
// tap.
struct TapCase {
    const char* name;
    DWORD gapMs;
    int dx;
    int dy;
    UINT second;
};

TEST_F(X11InputTest, InjectedTapsFollowTheDoubleClickRules) {
    const TapCase cases[] = {
        {"quick, same place", 100, 0, 0, WM_LBUTTONDBLCLK},
        {"at the time limit", 500, 0, 0, WM_LBUTTONDBLCLK},
        {"within the distance", 50, 4, -4, WM_LBUTTONDBLCLK},
        {"too slow", 501, 0, 0, WM_LBUTTONDOWN},
        {"too far across", 50, 5, 0, WM_LBUTTONDOWN},
        {"too far down", 50, 0, 5, WM_LBUTTONDOWN},
    };
    // With a clock that the test moves itself, 500 ms and 501 ms can be told apart exactly.
    platform::testing::useManualClock();
    HWND target = hiddenWindow();
    for (const TapCase& tap : cases) {
        platform::testing::advanceClock(10000);  // forget the previous case
        platform::testing::injectTap(target, 40, 30);
        platform::testing::advanceClock(tap.gapMs);
        platform::testing::injectTap(target, 40 + tap.dx, 30 + tap.dy);
        MSG first{};
        MSG second{};
        // The range also covers WM_LBUTTONUP, so a queued release would be taken as the second
        // message and fail the case.
        ASSERT_TRUE(PeekMessageW(&first, target, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, PM_REMOVE));
        ASSERT_TRUE(PeekMessageW(&second, target, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, PM_REMOVE));
        EXPECT_EQ(first.message, WM_LBUTTONDOWN) << tap.name;
        EXPECT_EQ(second.message, tap.second) << tap.name;
        // For the shift (4, -4) the second tap lands at (44, 26), packed as 26 << 16 | 44.
        EXPECT_EQ(second.lParam, static_cast<LPARAM>(((30 + tap.dy) << 16) | (40 + tap.dx))) << tap.name;
    }
    // A third quick tap starts a new click instead of making a second double click.
    platform::testing::advanceClock(10000);
    // The clock stands still between these taps, so time alone would allow the third to pair with
    // the second.
    for (int i = 0; i < 3; ++i) platform::testing::injectTap(target, 10, 10);
    std::vector<UINT> taps;
    MSG message;
    while (PeekMessageW(&message, target, WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, PM_REMOVE))
        taps.push_back(message.message);
    EXPECT_EQ(taps, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONDBLCLK, WM_LBUTTONDOWN}));
}

}  // namespace
