// The message loop's order, timers, quit and window lifetime rules.
#include <time.h>

#include <chrono>

#include "WindowTestSupport.h"

using namespace windowtest;
using platform::testing::advanceClock;
using platform::testing::clockNow;
using platform::testing::useManualClock;

namespace {

// Fills the message queue with posts, keys, paints, timers and quits, then takes messages out and
// checks their order, their clock time and what remains once a window is gone. Under the manual
// clock a waiting GetMessageW moves the clock to the next due event, so long periods cost no real
// time, and it answers -1 when nothing can arrive any more. The window procedure records what it
// receives in log(), whose fields also steer its answers and so are set before the call they
// affect. The last test uses the real clock to measure the wait itself.
class MessageLoopTest : public WindowTest {};

// Processor time of the whole process, in milliseconds: 1 s and 500000 ns give 1000.5. The
// difference of two readings tells a sleeping wait from a busy one.
double processCpuMilliseconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

TEST_F(MessageLoopTest, PostedAndInputComeBeforePaintAndPaintBeforeTimer) {
    useManualClock();
    HWND target = hiddenWindow();
    ASSERT_NE(target, nullptr);
    // The timer and the paint are set up first although they are expected last, so delivery in
    // order of setup would fail the test.
    ASSERT_NE(SetTimer(target, 7, 0, nullptr), 0u);
    InvalidateRect(target, nullptr, FALSE);
    PostMessageW(target, WM_USER + 1, 0, 0);
    // Goes in between the two posts, since input and posted messages are expected in their order
    // of arrival.
    platform::testing::injectKey(target, VK_NEXT);
    PostMessageW(target, WM_USER + 2, 0, 0);

    std::vector<UINT> order;
    MSG message;
    // The limit of five is needed because a timer goes on firing until it is killed.
    for (int i = 0; i < 5 && GetMessageW(&message, target, 0, 0) > 0; ++i) {
        order.push_back(message.message);
        // Dispatching lets the procedure validate the window; otherwise WM_PAINT would come again
        // ahead of the timer.
        DispatchMessageW(&message);
    }
    EXPECT_EQ(order, (std::vector<UINT>{WM_USER + 1, WM_KEYDOWN, WM_USER + 2, WM_PAINT, WM_TIMER}));
}

TEST_F(MessageLoopTest, PaintRepeatsUntilTheWindowIsValidated) {
    useManualClock();
    HWND target = hiddenWindow();
    log().paintValidates = false;
    InvalidateRect(target, nullptr, FALSE);
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, target, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_PAINT);
    // PM_REMOVE does not use up a WM_PAINT: it comes again as long as part of the window is
    // invalid.
    ASSERT_TRUE(PeekMessageW(&message, target, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_PAINT);
    PAINTSTRUCT paint;
    // BeginPaint validates the window, which is what ends the paint messages.
    EXPECT_EQ(BeginPaint(target, &paint), paint.hdc);
    EXPECT_NE(paint.hdc, nullptr);
    EndPaint(target, &paint);
    EXPECT_FALSE(PeekMessageW(&message, target, 0, 0, PM_REMOVE));
}

TEST_F(MessageLoopTest, ATimerHasAtMostOneMessageWaiting) {
    useManualClock();
    HWND target = hiddenWindow();
    ASSERT_EQ(SetTimer(target, 1, 100, nullptr), 1u);
    advanceClock(1000);  // ten periods pass while the program is busy

    MSG message;
    ASSERT_EQ(GetMessageW(&message, target, 0, 0), 1);
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_EQ(message.wParam, 1u);
    // The ten periods of 100 ms that passed left one message, not ten.
    EXPECT_FALSE(PeekMessageW(&message, target, 0, 0, PM_REMOVE));

    const DWORD delivered = clockNow();
    ASSERT_EQ(GetMessageW(&message, target, 0, 0), 1);
    EXPECT_EQ(message.message, WM_TIMER);
    // The next message comes one full period after the late delivery; the missed periods are not
    // caught up.
    EXPECT_EQ(clockNow() - delivered, 100u);
}

TEST_F(MessageLoopTest, SetTimerOnARunningTimerRestartsItWithTheNewPeriod) {
    useManualClock();
    HWND target = hiddenWindow();
    ASSERT_EQ(SetTimer(target, 2, 5000, nullptr), 2u);
    advanceClock(4000);
    // At 4000 ms the old timer would be due in 1000 ms. Setting it again moves the due time from
    // 5000 to 4000 + 3000 = 7000 ms.
    ASSERT_EQ(SetTimer(target, 2, 3000, nullptr), 2u);
    EXPECT_EQ(platform::testing::timerPeriod(target, 2), 3000u);

    // The loop waits for the new due time: neither the old one, 1000 ms
    // from here, nor a period after it.
    const DWORD rearmed = clockNow();
    MSG message;
    ASSERT_EQ(GetMessageW(&message, target, 0, 0), 1);
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_EQ(message.wParam, 2u);
    EXPECT_EQ(clockNow() - rearmed, 3000u);
}

TEST_F(MessageLoopTest, KillTimerStopsATimerAndFailsForAnUnknownOne) {
    useManualClock();
    HWND target = hiddenWindow();
    SetTimer(target, 3, 10, nullptr);
    EXPECT_TRUE(platform::testing::timerRunning(target, 3));
    EXPECT_TRUE(KillTimer(target, 3));
    EXPECT_FALSE(platform::testing::timerRunning(target, 3));
    // The loop has nothing left to wait for.
    MSG message;
    SetLastError(0);
    // No message, no timer and no test action is left, so under the manual clock the call returns
    // -1 with ERROR_TIMEOUT where a real loop would wait forever.
    EXPECT_EQ(GetMessageW(&message, target, 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);

    SetLastError(0);
    EXPECT_FALSE(KillTimer(target, 3));
    EXPECT_EQ(GetLastError(), ERROR_TIMER_NOT_FOUND);
}

TEST_F(MessageLoopTest, TheManualClockRunsA120000MsTimerAtOnce) {
    useManualClock();
    HWND target = hiddenWindow();
    SetTimer(target, 2, 120000, nullptr);
    const DWORD before = clockNow();
    // Two clocks are compared: the manual one must move by 120000 ms while less than 500 ms of
    // real time pass.
    const auto start = std::chrono::steady_clock::now();
    MSG message;
    ASSERT_EQ(GetMessageW(&message, target, 0, 0), 1);
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_EQ(clockNow() - before, 120000u);
    // Code that reads GetTickCount sees the manual clock too, so its own time sums agree with the
    // timers.
    EXPECT_EQ(GetTickCount(), clockNow());
    EXPECT_LT(millisecondsSince(start), 500.0);

    // With nothing left that could ever arrive, the loop fails instead of hanging.
    KillTimer(target, 2);
    EXPECT_EQ(GetMessageW(&message, target, 0, 0), -1);
}

// A test's action runs at its own time, between the timer messages around
// it, also when no timer is due at all.
TEST_F(MessageLoopTest, TheManualClockStopsForATestsActionAtItsTime) {
    useManualClock();
    HWND target = hiddenWindow();
    SetTimer(target, 2, 1000, nullptr);
    const DWORD start = clockNow();
    std::vector<std::pair<DWORD, UINT>> seen;
    // Times are absolute clock values, hence the added start. 2500 lies between the timer messages
    // at 2000 and 3000.
    platform::testing::atClockTime(start + 2500, [&] {
        // WM_NULL only marks the action in the list; it was not taken from the queue.
        seen.emplace_back(clockNow() - start, WM_NULL);
        // Stops the message due at 3000. From here the loop has only the next action to wait for
        // and must go straight from 2500 to 4000.
        KillTimer(target, 2);
        platform::testing::atClockTime(start + 4000, [&] { PostMessageW(target, WM_USER, 0, 0); });
    });
    // After the message at 4000 nothing is left, so GetMessageW gives -1; the loop below tests for
    // more than 0 and ends on that as well as on a quit.
    MSG message;
    while (GetMessageW(&message, target, 0, 0) > 0) seen.emplace_back(clockNow() - start, message.message);
    EXPECT_EQ(seen, (std::vector<std::pair<DWORD, UINT>>{
                        {1000, WM_TIMER}, {2000, WM_TIMER}, {2500, WM_NULL}, {4000, WM_USER}}));
}

TEST_F(MessageLoopTest, QuitEndsTheLoopWhicheverWindowItWaitsFor) {
    useManualClock();
    HWND waitedFor = hiddenWindow();
    HWND other = hiddenWindow();
    PostMessageW(other, WM_USER, 0, 0);
    PostQuitMessage(5);

    MSG message;
    // A quit belongs to no window, so the filter on waitedFor does not hold it back. The 0 ends a
    // loop, and wParam carries the exit code 5.
    EXPECT_EQ(GetMessageW(&message, waitedFor, 0, 0), 0);
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 5u);
    // The other window's message stays for its own loop.
    ASSERT_TRUE(PeekMessageW(&message, other, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, WM_USER);
}

TEST_F(MessageLoopTest, ALoopForADestroyedWindowEndsWithQuitOrFails) {
    useManualClock();
    HWND gone = hiddenWindow();
    DestroyWindow(gone);
    MSG message;
    SetLastError(0);
    // Nothing can arrive for a window that is gone, so the call fails at once and does not wait.
    EXPECT_EQ(GetMessageW(&message, gone, 0, 0), -1);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);

    PostQuitMessage(0);
    // A waiting quit is delivered even though the window asked for no longer exists, so a loop
    // around a destroyed window still ends in the normal way.
    EXPECT_EQ(GetMessageW(&message, gone, 0, 0), 0);
}

TEST_F(MessageLoopTest, CreationFailsWhenWmCreateAnswersMinusOne) {
    log().createResult = -1;
    SetLastError(0);
    HWND created = window(0, 0, 200, 100);
    EXPECT_EQ(created, nullptr);
    EXPECT_NE(GetLastError(), 0u);
    // The window existed while WM_CREATE ran, so refusing it takes the window down again with a
    // WM_DESTROY.
    EXPECT_EQ(log().ids(), (std::vector<UINT>{WM_CREATE, WM_DESTROY}));
    ASSERT_FALSE(log().messages.empty());
    // The caller only got null, so the handle is taken from the log to check that the refused
    // window is really gone.
    EXPECT_FALSE(IsWindow(log().messages.front().window));
}

TEST_F(MessageLoopTest, CreationSendsWmCreateWithTheCreationParameters) {
    HWND created = keep(createTestWindow(10, 20, 200, 100, false, u"Title €"));
    ASSERT_NE(created, nullptr);
    ASSERT_FALSE(log().messages.empty());
    EXPECT_EQ(log().messages.front().message, WM_CREATE);
    // The procedure sees the handle before the creating call has returned it, and both must be the
    // same.
    EXPECT_EQ(log().messages.front().window, created);
    EXPECT_EQ(log().createdName, u"Title €");
    EXPECT_EQ(log().createdWidth, 200);
    EXPECT_EQ(log().createdHeight, 100);
    RECT client{};
    ASSERT_TRUE(GetClientRect(created, &client));
    // Client coordinates start at 0, 0 wherever the window stands, here at 10, 20. The client area
    // has the full 200 by 100, so no border is taken off.
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    EXPECT_EQ(client.right, 200);
    EXPECT_EQ(client.bottom, 100);
}

TEST_F(MessageLoopTest, WmCloseDestroysTheWindowAndItsWaitingMessagesAreDropped) {
    useManualClock();
    HWND target = hiddenWindow();
    SetTimer(target, 1, 50, nullptr);
    PostMessageW(target, WM_CLOSE, 0, 0);
    // Posted behind WM_CLOSE, so it is still waiting when the window is destroyed.
    PostMessageW(target, WM_USER, 0, 0);

    MSG message;
    // A null window takes messages for whichever window they belong to. The same filter further
    // down would find a leftover WM_USER.
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), 1);
    ASSERT_EQ(message.message, WM_CLOSE);
    DispatchMessageW(&message);  // the test procedure leaves it to DefWindowProcW

    EXPECT_TRUE(log().saw(WM_DESTROY));
    EXPECT_FALSE(IsWindow(target));
    EXPECT_FALSE(platform::testing::timerRunning(target, 1));
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), -1);  // WM_USER went with the window
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(target, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MessageLoopTest, DestroyWindowSendsWmDestroyWhileTheWindowStillExists) {
    HWND target = hiddenWindow();
    // Forgets the messages of creation, so the list below holds only what DestroyWindow caused.
    log() = ProcedureLog{};
    ASSERT_TRUE(DestroyWindow(target));
    EXPECT_EQ(log().ids(), (std::vector<UINT>{WM_DESTROY}));
    EXPECT_TRUE(log().existedDuringDestroy);
    EXPECT_FALSE(IsWindow(target));
    SetLastError(0);
    // The second call must fail and send nothing to a window that is gone.
    EXPECT_FALSE(DestroyWindow(target));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(MessageLoopTest, AThrowingWmDestroyHandlerStillLeavesTheWindowGone) {
    useManualClock();
    HWND target = hiddenWindow();
    SetTimer(target, 1, 10, nullptr);
    PostMessageW(target, WM_USER, 0, 0);
    log().throwOnDestroy = true;
    // The handler's exception reaches the caller of DestroyWindow, but the window, its timer and
    // its waiting message must be removed all the same.
    EXPECT_THROW(DestroyWindow(target), std::runtime_error);
    EXPECT_FALSE(IsWindow(target));
    EXPECT_FALSE(platform::testing::timerRunning(target, 1));
    MSG message;
    // With no window filter, a surviving WM_USER or the 10 ms timer would be returned here in
    // place of -1.
    EXPECT_EQ(GetMessageW(&message, nullptr, 0, 0), -1);
}

// The wait is measured from before SetTimer, which takes the due time from
// the clock there: measured from later, any moment the test is held up in
// between (a loaded machine, emulation) goes missing from the wait.
TEST_F(MessageLoopTest, TheLoopSleepsUntilATimerIsDue) {
    HWND target = hiddenWindow();
    const double cpuBefore = processCpuMilliseconds();
    const auto start = std::chrono::steady_clock::now();
    const DWORD tickAtStart = GetTickCount();
    ASSERT_EQ(SetTimer(target, 3, 1000, nullptr), 3u);
    MSG message;
    ASSERT_EQ(GetMessageW(&message, target, 0, 0), 1);
    // Read as soon as the loop returns, so that the checks below do not add to the measured time.
    const DWORD ticks = GetTickCount() - tickAtStart;
    const double waited = millisecondsSince(start);
    const double cpu = processCpuMilliseconds() - cpuBefore;
    EXPECT_EQ(message.message, WM_TIMER);
    EXPECT_GE(ticks, 1000u) << "the timer came before its period on the loop's own clock";
    // The loop's clock counts whole milliseconds of the same monotonic clock,
    // so a timer set between two of them is due up to 1 ms short of its
    // period on a finer one.
    EXPECT_GT(waited, 999.0);
    EXPECT_LT(waited, 1020.0) << "the timer woke the loop late";
    // A loop that kept polling would use close to the full 1000 ms of processor time.
    EXPECT_LT(cpu, 20.0) << "the loop used the processor while waiting";
}

}  // namespace
