#include "platform/system/start_signal.h"

#include <errno.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/messages/clock.h"
#include "platform/system/watchdog.h"
#include "platform/win32.h"
#include "platform/window/x_display.h"

namespace platform::system {
namespace {

constexpr const char* variableName = "NOTIFY_SOCKET";

std::optional<NotifyAddress> takeSupervisorAddress() {
    const char* name = std::getenv(variableName);
    if (name == nullptr) return std::nullopt;
    std::optional<NotifyAddress> address = notifyAddress(name);
    ::unsetenv(variableName);
    return address;
}

// Initialised with the program's other globals, before main starts a thread.
const std::optional<NotifyAddress> supervisor = takeSupervisorAddress();
std::optional<NotifyAddress> target = supervisor;

}  // namespace

bool sendNotification(const NotifyAddress& to, std::string_view message) {
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return false;
    ssize_t sent = -1;
    do {
        sent = ::sendto(socket, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&to.address), to.length);
    } while (sent < 0 && errno == EINTR);
    ::close(socket);
    return sent == static_cast<ssize_t>(message.size());
}

void tellSupervisorOfMessageBox() {
    if (target) sendNotification(*target, "KT7_MESSAGE_BOX=1");
}

void tellSupervisorOfStartedApplication() {
    if (target) sendNotification(*target, "KT7_APPLICATION_STARTED=1");
}

std::optional<NotifyAddress>& startSignalTarget() {
    return target;
}

const std::optional<NotifyAddress>& supervisorAddress() {
    return supervisor;
}

}  // namespace platform::system

void SignalStarted(DWORD) {
    platform::system::startWatchdog(platform::window::now());
    const auto& target = platform::system::startSignalTarget();
    if (!target) return;
    // The supervisor takes the message as "the panel shows the program": one
    // round trip first, so that the X server has taken every frame presented
    // before this call.
    if (Display* connection = platform::window::openDisplay()) XSync(connection, False);
    platform::system::sendNotification(*target, "READY=1");
}
