// The service manager's readiness protocol (sd_notify): datagrams of
// "KEY=value" lines sent to the Unix socket that NOTIFY_SOCKET names, a path
// or, with a leading '@', an abstract name. The session helper speaks it on
// both sides: it listens for the loader's READY=1 and the rest of
// its words (LoaderNotifications::Notice), and tells systemd.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>

#include "platform/system/notify_address.h"

namespace session {

using platform::system::NotifyAddress;

// The loader's side: an abstract datagram socket (no file, so nothing is
// written to the flash), whose arrivals raise SIGIO: the helper takes its
// signals with sigwaitinfo, one at a time. The kernel vouches for each
// sender's process id.
class LoaderNotifications {
public:
    // The socket, or none with `error` set to the errno of the call that failed.
    static std::optional<LoaderNotifications> open(int& error);
    LoaderNotifications(LoaderNotifications&& other) noexcept
        : fd_(other.fd_), name_(std::move(other.name_)) {
        other.fd_ = -1;
    }
    LoaderNotifications(const LoaderNotifications&) = delete;
    LoaderNotifications& operator=(const LoaderNotifications&) = delete;
    ~LoaderNotifications();

    // NOTIFY_SOCKET's value for the loader.
    const std::string& name() const { return name_; }
    // What the datagrams that have arrived from `sender` said; each is read
    // once. Datagrams of any other process are dropped unread: an
    // application the loader started cannot speak for it.
    struct Notice {
        bool ready = false;               // READY=1: the first frame is on the panel
        bool messageBox = false;          // KT7_MESSAGE_BOX=1: an error box is on the panel
        bool applicationStarted = false;  // KT7_APPLICATION_STARTED=1: the application runs
        int pings = 0;                    // WATCHDOG=1: the loader's message loop still turns
    };
    Notice take(pid_t sender);

private:
    LoaderNotifications(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    int fd_ = -1;
    std::string name_;
};

// systemd's side: the socket NOTIFY_SOCKET named when the helper started
// (the variable is then removed, so no child sees it).
class ServiceNotifier {
public:
    static ServiceNotifier fromEnvironment();
    bool enabled() const { return address_.has_value(); }
    // Sends `message` ("READY=1\nSTATUS=..."). With `waitUntilRead`, waits
    // (at most 5 s) until the manager has handled it, so a helper that ends
    // right after is still known as the sender. False when it could not be sent.
    bool notify(const std::string& message, bool waitUntilRead) const;

private:
    std::optional<NotifyAddress> address_;
};

}  // namespace session
