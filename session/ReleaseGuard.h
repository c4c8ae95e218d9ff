// The device's last good release: a copy of the loader that last reached its
// first frame, kept in the guard's folder, and the status file that says
// which release runs and why. Everything a rollback needs is on the device,
// so it works offline; nothing is written while the installed release is
// the kept one, so a steady start costs the flash nothing.
#pragma once

#include <string>

#include "ReleaseDecision.h"
#include "ReleaseStatus.h"

namespace session {

class ReleaseGuard {
public:
    // Looks at the guard's folder, the installed loader and the file that
    // names the installed release. Reads only.
    static ReleaseGuard inspect(std::string folder, std::string installedLoader,
                                const std::string& releaseFile);

    LoaderChoice choice() const { return chooseLoader(facts_); }
    bool keptExists() const { return facts_.keptExists; }
    // The program to start for `choice`.
    std::string loaderFor(LoaderChoice choice) const;
    const std::string& installedRelease() const { return installedRelease_; }
    const std::string& keptRelease() const { return status_.keptRelease; }
    const std::string& failedReason() const { return status_.failedReason; }

    // Each returns 0 or the errno of the write that failed; what was on the
    // disk before is then still whole.
    // The status the start's choice implies, written when the file says otherwise.
    int settle(LoaderChoice choice);
    // The installed release reached its first frame: its loader is kept.
    int keepInstalled();
    // The installed release failed before its first frame, for `reason`.
    int recordFailure(const std::string& reason);
    // The kept loader failed too: the installed release is tried again.
    int forgetFailure();

    // One line for the service manager's status and the journal.
    std::string describe(LoaderChoice choice) const;

    const ReleaseStatus& status() const { return status_; }

private:
    ReleaseGuard(std::string folder, std::string installedLoader)
        : folder_(std::move(folder)), installedLoader_(std::move(installedLoader)) {}
    std::string keptLoader() const { return folder_ + "/kt7-loader"; }
    std::string statusFile() const { return folder_ + "/status"; }
    // The installed release runs and is the kept one.
    ReleaseStatus goodStatus() const;
    // Writes `status` when it differs from what the file holds.
    int store(const ReleaseStatus& status);

    std::string folder_;
    std::string installedLoader_;
    std::string installedRelease_;
    std::string installedIdentity_;
    ReleaseFacts facts_;
    ReleaseStatus status_;
};

}  // namespace session
