// SignalStarted: the socket NOTIFY_SOCKET names, and the one datagram that
// tells the supervisor the program is up, sent without ever waiting.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <future>
#include <string>

#include "platform/system/start_signal.h"
#include "platform/testing/testing.h"
#include "platform/win32.h"
#include "tests/support/NotifyReceiver.h"

namespace {

using namespace std::chrono_literals;
using platform::system::notifyAddress;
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

}  // namespace
