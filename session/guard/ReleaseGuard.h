// The device's last good release: in the guard's folder, `kt7-loader` (the
// kept loader, the last one that proved itself), `candidate` (a copy of the
// installed release while it is on trial) and `status`, which says which
// release runs and why. Everything a rollback needs is on the device, so it
// works offline; nothing is written while the installed release is the kept
// one, so a steady start costs the flash nothing. On the device the folder is
// root's and the helper that writes it runs as root, while the loader and its
// applications run as another user: they can read what is kept and the
// status, and change neither. The kept copy is checked against the identity
// the status records before it runs.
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
    // The guard's folder has never held anything: the installed release is
    // the one the device was made with, to be kept before it runs.
    bool firstRelease() const { return firstRelease_; }
    // A kept copy was found that is not what was kept: it is not run.
    bool keptRejected() const { return keptRejected_; }
    // The program to start for `choice`: the kept copy or the candidate, never the installed file.
    std::string loaderFor(LoaderChoice choice) const;
    const std::string& installedRelease() const { return installedRelease_; }
    const std::string& keptRelease() const { return status_.keptRelease; }
    int failedTrials() const { return facts_.failedTrials; }
    // The candidate failed after it started the application: the next start is the kept loader's.
    bool keptRunsNextStart() const { return facts_.keptNext; }

    // Each returns 0 or the errno of the step that failed. A failure before
    // a file's rename leaves the old file as it was; a failure to flush the
    // folder after it leaves the new file in place, whole, though a power cut
    // may still bring the old one back (whole too).
    // Keeps the installed bytes that `inspect` read as the device's first
    // release, unproven; the start then runs them as the kept loader.
    int keepFirstRelease();
    // Copies the installed bytes that `inspect` read into the candidate,
    // unless it holds them already.
    int prepareCandidate();
    // The status the start's choice implies, written when the file says otherwise.
    int settle(LoaderChoice choice);
    // The candidate proved itself: it becomes the kept loader.
    int promoteCandidate();
    // The candidate failed a trial, for `reason`; with `keptNext`, after it
    // had started the application, so the kept loader runs at the next start.
    int recordFailure(const std::string& reason, bool keptNext);
    // The kept loader failed too, as `deviceFault` says: the candidate's
    // last failure is forgotten.
    int forgetFailure(const std::string& deviceFault);

    // One line for the service manager's status and the journal.
    std::string describe(LoaderChoice choice) const;

    const ReleaseStatus& status() const { return status_; }

private:
    ReleaseGuard(std::string folder, std::string installedLoader)
        : folder_(std::move(folder)), installedLoader_(std::move(installedLoader)) {}
    std::string keptLoader() const { return folder_ + "/kt7-loader"; }
    // In a folder of its own, so that it runs under the loader's own name,
    // as the kept copy does: what a look at the processes finds by name.
    std::string candidateFolder() const { return folder_ + "/candidate"; }
    std::string candidateLoader() const { return candidateFolder() + "/kt7-loader"; }
    std::string statusFile() const { return folder_ + "/status"; }
    // The installed release runs and is the kept one, of `keptIdentity`.
    ReleaseStatus goodStatus(const std::string& keptIdentity) const;
    // The release on trial and its trials left, as the facts stand.
    void setTrial(ReleaseStatus& status) const;
    // Writes `status` when it differs from what the file holds.
    int store(const ReleaseStatus& status);

    std::string folder_;
    std::string installedLoader_;
    std::string installedRelease_;
    // The installed loader's bytes as read at the start, and their identity;
    // none on a steady start.
    std::string installedBytes_;
    std::string installedIdentity_;
    ReleaseFacts facts_;
    std::string keptIdentity_;  // of the kept copy as read at the start
    bool keptRejected_ = false;
    bool firstRelease_ = false;
    ReleaseStatus status_;
};

}  // namespace session
