// The address of a service manager's notification socket as NOTIFY_SOCKET
// names it: an absolute path, or an abstract name after '@'. The one reading
// of the variable for the loader, the session helper (which is no part of
// the loader and takes only this header) and the tests' receivers.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>

namespace platform::system {

struct NotifyAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    bool abstract = false;
};

// The socket that `name` names. Nothing for an empty or relative name, a
// bare "/" or "@", a zero byte, or a name longer than a socket address holds
// (107 bytes of path, 108 with the '@').
inline std::optional<NotifyAddress> notifyAddress(std::string_view name) {
    if (name.size() < 2 || (name[0] != '/' && name[0] != '@')) return std::nullopt;
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    NotifyAddress result;
    result.address.sun_family = AF_UNIX;
    result.abstract = name[0] == '@';
    // A path keeps its terminating zero inside the address; an abstract name
    // has none and may fill it.
    if (name.size() > sizeof result.address.sun_path - (result.abstract ? 0 : 1)) return std::nullopt;
    std::memcpy(result.address.sun_path, name.data(), name.size());
    if (result.abstract) result.address.sun_path[0] = '\0';
    result.length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (result.abstract ? 0 : 1));
    return result;
}

}  // namespace platform::system
