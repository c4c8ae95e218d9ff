// SIGTERM and SIGINT close the program's windows through the message loop.
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "WindowTestSupport.h"
#include "platform/system/signals.h"

using namespace windowtest;

namespace {

// Each test installs the handling, then has a helper thread send the process a real signal while
// the main thread waits for messages or sits in a modal box. The pause before kill gives the main
// thread time to be waiting already. Elapsed time then tells a wait ended by the signal from one
// that ran out.
class TerminationSignalTest : public WindowTest {};

TEST_F(TerminationSignalTest, ASignalWakesTheLoopAndPostsWmCloseToEveryWindow) {
    platform::closeWindowsOnTerminationSignals();
    HWND first = hiddenWindow();
    HWND second = hiddenWindow();
    for (int signal : {SIGTERM, SIGINT}) {
        std::thread sender([signal] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(getpid(), signal);
        });
        const auto start = std::chrono::steady_clock::now();
        const MSG firstMessage = nextMessage(first, 3000);
        sender.join();
        EXPECT_EQ(firstMessage.message, WM_CLOSE) << signal;
        // The signal comes after about 100 ms, far below the 3000 given to nextMessage, so a late
        // wake-up fails here.
        EXPECT_LT(millisecondsSince(start), 1000.0) << signal;
        const MSG secondMessage = nextMessage(second, 1000);
        EXPECT_EQ(secondMessage.message, WM_CLOSE) << signal;
    }
}

TEST_F(TerminationSignalTest, ASignalClosesAMessageBoxSoThatTheWindowsCanClose) {
    platform::closeWindowsOnTerminationSignals();
    HWND owner = hiddenWindow();
    std::thread sender([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(getpid(), SIGTERM);
    });
    const auto start = std::chrono::steady_clock::now();
    // Nobody presses the button: the box has to end through the signal.
    EXPECT_EQ(MessageBoxW(owner, u"Waiting for a stop", u"Signal test", MB_OK), IDOK);
    sender.join();
    EXPECT_LT(millisecondsSince(start), 2000.0);
    const MSG message = nextMessage(owner, 1000);
    EXPECT_EQ(message.message, WM_CLOSE);
}

}  // namespace
