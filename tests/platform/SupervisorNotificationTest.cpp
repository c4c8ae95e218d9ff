// What the platform tells the supervisor over the socket NOTIFY_SOCKET
// names: READY=1 from SignalStarted, sent without ever waiting, and the
// message loop's WATCHDOG=1 pings from then on, which come only while the
// loop turns.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "platform/system/start_signal.h"
#include "platform/testing/testing.h"
#include "platform/win32.h"
#include "tests/support/NotifyReceiver.h"

namespace {

using namespace std::chrono_literals;
using platform::system::notifyAddress;
using platform::testing::advanceClock;
using platform::testing::atClockTime;
using platform::testing::clockNow;
using testsupport::NotifyReceiver;

struct AddressCase {
    const char* label;
    std::string name;
    bool valid;
    // The address after its family: a path with its terminating zero, or a
    // zero and the abstract name without one.
    std::string bytes;
};

class NotifyAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(NotifyAddressTest, IsThePathOrTheAbstractNameAsTheKernelTakesIt) {
    const AddressCase& c = GetParam();
    const auto address = notifyAddress(c.name);
    ASSERT_EQ(address.has_value(), c.valid);
    if (!address) return;
    EXPECT_EQ(address->address.sun_family, AF_UNIX);
    ASSERT_GE(address->length, offsetof(sockaddr_un, sun_path));
    EXPECT_EQ(std::string(address->address.sun_path, address->length - offsetof(sockaddr_un, sun_path)),
              c.bytes);
}

const std::string longestPath = "/" + std::string(106, 'p');
const std::string longestAbstract = "@" + std::string(107, 'a');

INSTANTIATE_TEST_SUITE_P(
    Names, NotifyAddressTest,
    ::testing::Values(AddressCase{"path", "/run/kt7/notify", true, std::string("/run/kt7/notify\0", 16)},
                      AddressCase{"abstract", "@kt7/notify", true, std::string("\0kt7/notify", 11)},
                      AddressCase{"longestPath", longestPath, true, longestPath + std::string(1, '\0')},
                      AddressCase{"longestAbstract", longestAbstract, true,
                                  std::string(1, '\0') + longestAbstract.substr(1)},
                      AddressCase{"pathTooLong", longestPath + "p", false, ""},
                      AddressCase{"abstractTooLong", longestAbstract + "a", false, ""},
                      AddressCase{"empty", "", false, ""}, AddressCase{"relative", "run/notify", false, ""},
                      AddressCase{"bareSlash", "/", false, ""}, AddressCase{"bareAt", "@", false, ""},
                      AddressCase{"zeroByte", std::string("/run\0/notify", 12), false, ""}),
    [](const ::testing::TestParamInfo<AddressCase>& info) { return std::string(info.param.label); });

class StartSignal : public ::testing::Test {
protected:
    void TearDown() override { platform::testing::reset(); }
};

TEST_F(StartSignal, ReachesTheSupervisorAtAPathAndAtAnAbstractName) {
    const std::string path =
        (std::filesystem::temp_directory_path() / ("kt7-notify-" + std::to_string(getpid()))).string();
    for (const std::string& name : {path, NotifyReceiver::uniqueAbstractName()}) {
        NotifyReceiver receiver(name);
        ASSERT_TRUE(receiver.bound()) << name;
        platform::testing::signalStartsTo(name);
        SignalStarted(0);
        EXPECT_EQ(receiver.next(2s), "READY=1") << name;
        EXPECT_TRUE(receiver.pending().empty()) << name;
    }
}

// A supervisor that reads nothing while its queue is full must not hold the
// program up: the datagram is dropped instead.
TEST_F(StartSignal, NeverWaitsForASupervisorThatDoesNotRead) {
    NotifyReceiver receiver(NotifyReceiver::uniqueAbstractName());
    ASSERT_TRUE(receiver.bound());
    const auto address = notifyAddress(receiver.name());
    ASSERT_TRUE(address);
    // One sending socket each, so that only the receiver's queue limits them.
    int queued = 0;
    for (bool sent = true; sent && queued < 100000; queued += sent) {
        const int sender = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sender, 0);
        sent = sendto(sender, "FILL", 4, MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&address->address),
                      address->length) == 4;
        close(sender);
    }
    ASSERT_GT(queued, 0);
    ASSERT_LT(queued, 100000) << "the queue never filled";

    platform::testing::signalStartsTo(receiver.name());
    std::future<void> signalled = std::async(std::launch::async, [] { SignalStarted(0); });
    const bool returned = signalled.wait_for(2s) == std::future_status::ready;
    // Reading lets a sender that waits go on, so the test ends either way.
    const std::size_t read = receiver.pending().size();
    EXPECT_TRUE(returned) << "SignalStarted waited for the supervisor to read";
    EXPECT_EQ(read, static_cast<std::size_t>(queued));
}

// The pings, on the manual clock: the test's supervisor, a window whose
// procedure a test may hold up, and the loop run as the loader runs it.
class Watchdog : public windowtest::WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(supervisor.bound());
        platform::testing::signalStartsTo(supervisor.name());
        platform::testing::useManualClock();
        target = keep(createHoldingWindow());
        ASSERT_NE(target, nullptr);
    }

    // Runs the loop until `message` comes, dispatching the rest; the clock
    // times (from `start`) at which the other messages came.
    std::vector<DWORD> runUntil(UINT message, DWORD start) {
        std::vector<DWORD> seen;
        MSG received{};
        while (GetMessageW(&received, target, 0, 0) > 0 && received.message != message) {
            seen.push_back(clockNow() - start);
            DispatchMessageW(&received);
        }
        EXPECT_EQ(received.message, message) << "the loop ended before the message came";
        return seen;
    }

    // A window whose procedure keeps the thread for 30 s of the clock on
    // WM_USER, never returning to the loop meanwhile.
    static HWND createHoldingWindow() {
        static constexpr const char16_t* className = u"KT7 Watchdog Test";
        WNDCLASSW existing{};
        if (!GetClassInfoW(nullptr, className, &existing)) {
            WNDCLASSW windowClass{};
            windowClass.lpfnWndProc = holdingProcedure;
            windowClass.lpszClassName = className;
            if (RegisterClassW(&windowClass) == 0) return nullptr;
        }
        return CreateWindowExW(0, className, u"KT7 watchdog test", WS_SYSMENU, 0, 0, 64, 64, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    }
    static LRESULT holdingProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message != WM_USER) return DefWindowProcW(window, message, wParam, lParam);
        advanceClock(30000);
        // A ping sent from anywhere but the loop (a thread, a timer signal)
        // would reach the supervisor meanwhile.
        heldPing() = holdingSupervisor()->next(300ms);
        return 0;
    }
    static std::optional<std::string>& heldPing() {
        static std::optional<std::string> ping;
        return ping;
    }
    static NotifyReceiver*& holdingSupervisor() {
        static NotifyReceiver* receiver = nullptr;
        return receiver;
    }

    NotifyReceiver supervisor{NotifyReceiver::uniqueAbstractName()};
    HWND target = nullptr;
};

struct PingCase {
    const char* name;
    bool started;      // SignalStarted was called: the first frame is on the screen
    UINT timerPeriod;  // 0: no timer runs, nothing but the pings could wake the loop
    // Over 10 s of the clock after the start: the pings' times, as seen when
    // the timer's messages came (one of its periods late at most), or, with
    // no timer, only their number at the end.
    std::vector<DWORD> pingTimes;
    std::size_t pings;
};

class WatchdogPings : public Watchdog, public ::testing::WithParamInterface<PingCase> {};

TEST_P(WatchdogPings, ComeEveryTwoSecondsFromTheFirstFrameOnAlsoWhenTheLoopSleeps) {
    const PingCase& c = GetParam();
    const DWORD start = clockNow();
    if (c.started) SignalStarted(0);
    ASSERT_EQ(supervisor.pending(), std::vector<std::string>(c.started ? 1 : 0, "READY=1"));
    if (c.timerPeriod != 0) {
        ASSERT_NE(SetTimer(target, 1, c.timerPeriod, nullptr), 0u);
    }
    atClockTime(start + 10000, [&] { PostMessageW(target, WM_USER + 1, 0, 0); });

    std::vector<DWORD> pingTimes;
    MSG received{};
    while (GetMessageW(&received, target, 0, 0) > 0 && received.message != WM_USER + 1) {
        for (const std::string& datagram : supervisor.pending()) {
            EXPECT_EQ(datagram, "WATCHDOG=1");
            pingTimes.push_back(clockNow() - start);
        }
    }
    ASSERT_EQ(received.message, WM_USER + 1u);
    EXPECT_EQ(clockNow() - start, 10000u);
    const std::vector<std::string> atTheEnd = supervisor.pending();
    EXPECT_EQ(pingTimes, c.pingTimes);
    EXPECT_EQ(pingTimes.size() + atTheEnd.size(), c.pings);
    for (const std::string& datagram : atTheEnd) EXPECT_EQ(datagram, "WATCHDOG=1");
}

INSTANTIATE_TEST_SUITE_P(Loops, WatchdogPings,
                         ::testing::Values(
                             // Before the first frame the supervisor judges the start by
                             // its first-frame limit alone: no pings, busy or idle.
                             PingCase{"beforeTheFirstFrameIdle", false, 0, {}, 0},
                             PingCase{"beforeTheFirstFrameBusy", false, 100, {}, 0},
                             // The chooser waiting for a hand: nothing but the pings wakes it.
                             PingCase{"idle", true, 0, {}, 5},
                             // The splash's one long timer: the pings fall between its messages.
                             PingCase{"slowTimer", true, 5000, {5000, 5000, 10000, 10000, 10000}, 5},
                             // A loop that turns often still pings once per interval.
                             PingCase{"busy", true, 100, {2000, 4000, 6000, 8000, 10000}, 5}),
                         [](const ::testing::TestParamInfo<PingCase>& info) {
                             return std::string(info.param.name);
                         });

// A window procedure that never returns leaves the loop standing: no ping
// while it holds the thread, and when the loop turns again one ping, not the
// fifteen missed ones that would hide the stall.
TEST_F(Watchdog, StopWhileAWindowProcedureHoldsTheThreadAndComeOnceAfter) {
    holdingSupervisor() = &supervisor;
    heldPing().reset();
    SignalStarted(0);
    ASSERT_EQ(supervisor.pending(), std::vector<std::string>{"READY=1"});
    const DWORD start = clockNow();
    PostMessageW(target, WM_USER, 0, 0);
    atClockTime(start + 30000 + 1000, [&] { PostMessageW(target, WM_USER + 1, 0, 0); });

    EXPECT_EQ(runUntil(WM_USER + 1, start), std::vector<DWORD>{0});
    holdingSupervisor() = nullptr;
    EXPECT_EQ(heldPing(), std::nullopt) << "a ping while the procedure held the thread";
    EXPECT_EQ(supervisor.pending(), std::vector<std::string>{"WATCHDOG=1"});

    // The next one an interval after that ping.
    atClockTime(start + 30000 + 2000 + 1, [&] { PostMessageW(target, WM_USER + 2, 0, 0); });
    runUntil(WM_USER + 2, start);
    EXPECT_EQ(supervisor.pending(), std::vector<std::string>{"WATCHDOG=1"});
}

// The real loop sleeps in poll(): the ping's due time must wake it, not the
// next timer's, and after the ping the timer's, not the next ping's.
TEST_F(Watchdog, WakeTheSleepingLoopOnTheRealClock) {
    platform::testing::reset();
    platform::testing::signalStartsTo(supervisor.name());
    ASSERT_NE(SetTimer(target, 1, 3000, nullptr), 0u);
    const auto started = std::chrono::steady_clock::now();
    SignalStarted(0);
    ASSERT_EQ(supervisor.next(1s), "READY=1");
    std::future<double> pinged = std::async(std::launch::async, [&] {
        const std::optional<std::string> ping = supervisor.next(5s);
        EXPECT_EQ(ping, "WATCHDOG=1");
        return windowtest::millisecondsSince(started);
    });
    MSG received{};
    ASSERT_EQ(GetMessageW(&received, target, 0, 0), 1);
    const double timerAfter = windowtest::millisecondsSince(started);
    EXPECT_EQ(received.message, static_cast<UINT>(WM_TIMER));
    const double pingedAfter = pinged.get();
    EXPECT_GE(pingedAfter, 1999.0);
    EXPECT_LT(pingedAfter, 2500.0) << "the loop slept past the ping";
    EXPECT_LT(timerAfter, 3500.0) << "the loop slept past the timer";
}

}  // namespace
