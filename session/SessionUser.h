// The user the loader and everything it starts run as, while the session
// helper stays root: the helper keeps the release guard in a folder only
// root can write, so nothing the loader starts can choose what runs as the
// loader next.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace session {

struct SessionUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary, as a login gives them
    std::string home;
    // HOME, USER, LOGNAME and SHELL for the loader's environment, as a
    // service manager sets them for a unit's user.
    std::vector<std::string> environment;
};

// The account `name` names, or nothing with `error` set (ENOENT when there is
// no such user). Looked up once, before any loader starts: the start itself
// runs in a forked child, where the user database must not be read.
std::optional<SessionUser> lookUpSessionUser(const std::string& name, int& error);

}  // namespace session
