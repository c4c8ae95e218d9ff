/*
 * Binds a datagram socket under a notify name and hands back what arrives on it as strings. Each
 * read goes through next(), which pending() repeats until it comes back empty and collectWhile()
 * runs on a second thread while the body works. A failed bind does not throw: bound_ stays false
 * and next() then returns nothing at once.
 */
#include "tests/support/NotifyReceiver.h"

#include "platform/system/notify_address.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <thread>

namespace testsupport {

NotifyReceiver::NotifyReceiver(std::string name) : name_(std::move(name)) {
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto address = platform::system::notifyAddress(name_);
    if (socket_ < 0 || !address) return;
    // A socket file left at this path would make bind fail with EADDRINUSE; an abstract name has
    // no file to remove.
    if (!address->abstract) ::unlink(name_.c_str());
    bound_ = ::bind(socket_, reinterpret_cast<const sockaddr*>(&address->address), address->length) == 0;
}

NotifyReceiver::~NotifyReceiver() {
    if (socket_ >= 0) ::close(socket_);
    if (bound_ && name_[0] != '@') ::unlink(name_.c_str());
}

std::string NotifyReceiver::uniqueAbstractName() {
    static std::atomic<int> count{0};
    return "@kt7-test-notify-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
}

std::optional<std::string> NotifyReceiver::next(std::chrono::milliseconds timeout) {
    if (!bound_) return std::nullopt;
    pollfd readable{socket_, POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    char buffer[4096];
    const ssize_t received = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (received < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(received));
}

std::vector<std::string> NotifyReceiver::pending() {
    std::vector<std::string> datagrams;
    while (std::optional<std::string> datagram = next()) datagrams.push_back(*datagram);
    return datagrams;
}

std::vector<std::string> NotifyReceiver::collectWhile(const std::function<void()>& body) {
    std::vector<std::string> datagrams;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done) {
            if (std::optional<std::string> datagram = next(std::chrono::milliseconds(20))) {
                datagrams.push_back(*datagram);
            }
        }
    });
    // Stops and joins the reader even when body throws: destroying a thread that is still joinable
    // would call std::terminate.
    struct Joined {
        std::atomic<bool>& done;
        std::thread& reader;
        ~Joined() {
            done = true;
            reader.join();
        }
    };
    {
        Joined joined{done, reader};
        body();
    }
    // The reader can see done before it has emptied the queue, so the rest is taken here. After
    // the join only this thread touches datagrams.
    for (std::string& datagram : pending()) datagrams.push_back(std::move(datagram));
    return datagrams;
}

}  // namespace testsupport
