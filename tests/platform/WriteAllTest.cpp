// writeAll, which every whole-or-nothing file of the loader and the session
// helper is written with: all bytes or the reason why not, and never a loop
// on a write that takes nothing.
#include "platform/files/write_all.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "platform/testing/testing.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

volatile sig_atomic_t signalsTaken = 0;

void countSignal(int) {
    signalsTaken = signalsTaken + 1;
}

class WriteAllTest : public ::testing::Test {
protected:
    TempDeviceRoot root;
};

// A blocking pipe write that a signal interrupts returns what it wrote so
// far, or EINTR when that is nothing; a slow reader keeps the writer blocked
// while signals keep coming, so both happen many times over.
TEST_F(WriteAllTest, GoesOnAfterShortWritesAndSignalsUntilEveryByteIsWritten) {
    std::string content(4 << 20, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4093);
    int pipeEnds[2];
    ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);

    // The reader blocks the signal, so that it reaches the writer.
    sigset_t alarm, previousMask;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &alarm, &previousMask), 0);
    std::string received;
    std::thread reader([&] {
        char chunk[4096];
        for (ssize_t got; (got = ::read(pipeEnds[0], chunk, sizeof chunk)) > 0;) {
            received.append(chunk, static_cast<std::size_t>(got));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, &previousMask, nullptr), 0);

    struct sigaction handler {
    }, previousHandler{};
    handler.sa_handler = countSignal;  // no SA_RESTART: the write returns early
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(::sigaction(SIGALRM, &handler, &previousHandler), 0);
    signalsTaken = 0;
    const itimerval every{{0, 500}, {0, 500}};
    ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
    const int result = platform::files::writeAll(pipeEnds[1], content.data(), content.size());
    const itimerval stop{};
    ::setitimer(ITIMER_REAL, &stop, nullptr);
    ::sigaction(SIGALRM, &previousHandler, nullptr);
    ::close(pipeEnds[1]);
    reader.join();
    ::close(pipeEnds[0]);

    EXPECT_EQ(result, 0) << std::strerror(result);
    EXPECT_GT(signalsTaken, 0) << "no write was interrupted";
    EXPECT_EQ(received.size(), content.size());
    EXPECT_TRUE(received == content) << "the bytes arrived otherwise than written";
}

struct Refusal {
    const char* name;
    std::function<int(const TempDeviceRoot&)> open;  // the descriptor written to
    bool writesTakeNothing;
    int expected;
};

void PrintTo(const Refusal& row, std::ostream* out) {
    *out << row.name;
}

class RefusedWrite : public WriteAllTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusedWrite, IsReportedWithItsReasonAndWritesNothing) {
    const Refusal& row = GetParam();
    root.write("file", "");
    const int descriptor = row.open(root);
    ASSERT_GE(descriptor, 0) << std::strerror(errno);
    // Many times over, not for ever: a writer that asked again after a
    // write that took nothing would get through once they are used up, and
    // fail here instead of hanging.
    if (row.writesTakeNothing) kt7test::answerCall<&platform::HostCalls::write>(0, 1000);
    const std::string content = "a file's content";
    EXPECT_EQ(platform::files::writeAll(descriptor, content.data(), content.size()), row.expected);
    kt7test::restoreSystemCalls();
    ::close(descriptor);
    EXPECT_EQ(root.read("file"), "");
}

INSTANTIATE_TEST_SUITE_P(
    WriteAll, RefusedWrite,
    ::testing::Values(Refusal{"aWriteThatTakesNothing",
                              [](const TempDeviceRoot& root) {
                                  return ::open(root.host("file").c_str(), O_WRONLY | O_CLOEXEC);
                              },
                              true, ENOSPC},
                      Refusal{"aFullDevice",
                              [](const TempDeviceRoot&) { return ::open("/dev/full", O_WRONLY | O_CLOEXEC); },
                              false, ENOSPC},
                      Refusal{"aDescriptorOpenForReading",
                              [](const TempDeviceRoot& root) {
                                  return ::open(root.host("file").c_str(), O_RDONLY | O_CLOEXEC);
                              },
                              false, EBADF}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
