/*
 * Carries the readiness messages in both directions. On the loader's side, a bound socket raises a
 * signal on arrival, and take() then drains it and merges what one sender said into a single
 * Notice. On the manager's side, the address is taken from the environment once, before the
 * variable is removed, and each notify() opens a socket of its own for it. Without an address
 * notify() sends nothing and returns false.
 */
#include "NotifySocket.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace session {

std::optional<LoaderNotifications> LoaderNotifications::open(int& error) {
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error = errno;
        return std::nullopt;
    }
    const int on = 1;
    // The kernel names each sender; the autobind gives a fresh abstract name.
    sockaddr_un autobind{};
    autobind.sun_family = AF_UNIX;
    sockaddr_un bound{};
    socklen_t boundLength = sizeof bound;
    // SO_PASSCRED comes before the bind, so no datagram can arrive before credentials are switched
    // on. Binding with the family alone as the length asks for the autobind. The owner is set
    // before O_ASYNC, so the first SIGIO already has a process to go to.
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&autobind), sizeof(sa_family_t)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 ||
        fcntl(fd, F_SETOWN, getpid()) != 0 ||
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC | O_NONBLOCK) != 0) {
        // Saved before close(), which may change errno.
        error = errno;
        close(fd);
        return std::nullopt;
    }
    // The name starts with a NUL byte, which the "@" replaces. With five characters after it,
    // boundLength is 2 + 1 + 5 = 8, nameLength is 6 and five characters are copied.
    const std::size_t nameLength = boundLength - offsetof(sockaddr_un, sun_path);
    std::string name = "@" + std::string(bound.sun_path + 1, nameLength > 0 ? nameLength - 1 : 0);
    return LoaderNotifications(fd, std::move(name));
}

LoaderNotifications::~LoaderNotifications() {
    // An object that was moved from holds -1 and closes nothing.
    if (fd_ >= 0) close(fd_);
}

LoaderNotifications::Notice LoaderNotifications::take(pid_t sender) {
    Notice notice;
    // SIGIO does not queue, so one signal may stand for several datagrams: read until the socket
    // is empty, or a later one could wait unnoticed.
    for (;;) {
        char text[4096];
        // One byte stays free for the NUL that ends the text; a longer datagram is cut at 4095
        // bytes.
        iovec part{text, sizeof text - 1};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return notice;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_CREDENTIALS)
            continue;
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
        if (credentials.pid != sender) continue;
        text[got] = '\0';
        // The datagram's lines, each "KEY=value".
        for (const char* line = text; line != nullptr && *line != '\0';) {
            const char* end = std::strchr(line, '\n');
            const std::size_t length =
                end != nullptr ? static_cast<std::size_t>(end - line) : std::strlen(line);
            const std::string_view assignment(line, length);
            if (assignment == "READY=1") notice.ready = true;
            if (assignment == "KT7_MESSAGE_BOX=1") notice.messageBox = true;
            if (assignment == "KT7_APPLICATION_STARTED=1") notice.applicationStarted = true;
            if (assignment == "WATCHDOG=1") ++notice.pings;
            line = end != nullptr ? end + 1 : nullptr;
        }
    }
}

ServiceNotifier ServiceNotifier::fromEnvironment() {
    ServiceNotifier notifier;
    if (const char* value = std::getenv("NOTIFY_SOCKET"))
        notifier.address_ = platform::system::notifyAddress(value);
    unsetenv("NOTIFY_SOCKET");
    return notifier;
}

bool ServiceNotifier::notify(const std::string& message, bool waitUntilRead) const {
    if (!address_) return false;
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const auto* to = reinterpret_cast<const sockaddr*>(&address_->address);
    bool sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, to, address_->length) ==
                static_cast<ssize_t>(message.size());
    if (sent && waitUntilRead) {
        // The manager handles its messages in order and closes the descriptor
        // that comes with BARRIER=1 once it got there.
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) == 0) {
            const char barrier[] = "BARRIER=1";
            iovec part{const_cast<char*>(barrier), sizeof barrier - 1};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr carrier{};
            carrier.msg_name = const_cast<sockaddr*>(to);
            carrier.msg_namelen = address_->length;
            carrier.msg_iov = &part;
            carrier.msg_iovlen = 1;
            carrier.msg_control = control;
            carrier.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&carrier);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &pipeEnds[1], sizeof(int));
            const bool carried = sendmsg(fd, &carrier, MSG_NOSIGNAL) >= 0;
            // Our copy of the write end must go before the wait: while it is open, the pipe cannot
            // hang up when the manager closes its own.
            close(pipeEnds[1]);
            if (carried) {
                // No events are requested, since poll() reports a hang-up regardless.
                pollfd hangUp{pipeEnds[0], 0, 0};
                while (poll(&hangUp, 1, 5000) < 0 && errno == EINTR) {
                }
            }
            close(pipeEnds[0]);
        }
    }
    close(fd);
    // Tells only of the message itself: a barrier that failed or timed out still gives true.
    return sent;
}

}  // namespace session
