// SIGTERM and SIGINT close the program's windows through the message loop.
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "WindowTestSupport.h"
#include "platform/signals.h"

using namespace windowtest;

namespace {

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
        EXPECT_LT(millisecondsSince(start), 1000.0) << signal;
        const MSG secondMessage = nextMessage(second, 1000);
        EXPECT_EQ(secondMessage.message, WM_CLOSE) << signal;
    }
}

}  // namespace
