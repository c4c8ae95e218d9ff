// The supervisor's end of the start-up signal: a datagram socket bound where
// NOTIFY_SOCKET names it, collecting what the program under test sends.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class NotifyReceiver {
public:
    // `name` as NOTIFY_SOCKET gives it: an absolute path (removed again at
    // the end), or '@' and an abstract name.
    explicit NotifyReceiver(std::string name);
    ~NotifyReceiver();
    NotifyReceiver(const NotifyReceiver&) = delete;
    NotifyReceiver& operator=(const NotifyReceiver&) = delete;

    // An abstract name no other receiver of this process or another uses.
    static std::string uniqueAbstractName();

    const std::string& name() const { return name_; }
    bool bound() const { return bound_; }
    int descriptor() const { return socket_; }
    // The next datagram, waiting at most `timeout`; nothing when none came.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // Every datagram waiting now.
    std::vector<std::string> pending();
    // Every datagram that came while `body` ran, read meanwhile on a second
    // thread: the socket's queue holds only about ten (the kernel's
    // net.unix.max_dgram_qlen), and a sender that finds it full drops what
    // it sends, so a long run's pings would crowd out what follows them.
    std::vector<std::string> collectWhile(const std::function<void()>& body);

private:
    std::string name_;
    int socket_ = -1;
    bool bound_ = false;
};

}  // namespace testsupport
