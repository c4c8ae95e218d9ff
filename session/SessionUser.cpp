/*
 * Copies one account's ids, home, login variables and group list into a SessionUser that no longer
 * depends on the C library's static passwd entry.
 */
#include "SessionUser.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace session {

std::optional<SessionUser> lookUpSessionUser(const std::string& name, int& error) {
    // A null result means either no such user or a failed lookup; only errno tells them apart, so
    // a stale value must go first.
    errno = 0;
    const passwd* entry = getpwnam(name.c_str());
    if (entry == nullptr) {
        error = errno != 0 ? errno : ENOENT;
        return std::nullopt;
    }
    SessionUser user;
    user.name = entry->pw_name;
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
    user.home = entry->pw_dir != nullptr ? entry->pw_dir : "/";
    const std::string shell =
        entry->pw_shell != nullptr && *entry->pw_shell != '\0' ? entry->pw_shell : "/bin/sh";
    user.environment = {"HOME=" + user.home, "USER=" + user.name, "LOGNAME=" + user.name, "SHELL=" + shell};
    int count = 16;
    for (;;) {
        user.groups.resize(static_cast<std::size_t>(count));
        const int wanted = count;
        // With 20 groups, the first call fails and sets count to 20, and the second fits.
        if (getgrouplist(user.name.c_str(), user.gid, user.groups.data(), &count) >= 0) break;
        // Too small: count now says how many there are.
        if (count <= wanted) {
            error = EOVERFLOW;
            return std::nullopt;
        }
    }
    user.groups.resize(static_cast<std::size_t>(count));
    return user;
}

}  // namespace session
