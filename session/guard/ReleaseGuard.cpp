#include "ReleaseGuard.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "DurableFile.h"

namespace session {

namespace {

// A count as the status holds it; a status from before the count names one failure.
int trialsIn(const ReleaseStatus& status) {
    if (status.failedTrials.empty()) return 1;
    const int count = std::atoi(status.failedTrials.c_str());
    return count > 0 ? count : 1;
}

bool sameSize(const std::string& path, std::size_t size) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && static_cast<std::size_t>(info.st_size) == size;
}

}  // namespace

ReleaseGuard ReleaseGuard::inspect(std::string folder, std::string installedLoader,
                                   const std::string& releaseFile) {
    ReleaseGuard guard(std::move(folder), std::move(installedLoader));
    std::string text;
    readWholeFile(releaseFile, text);
    guard.installedRelease_ = releaseName(text);
    const bool statusRead = readWholeFile(guard.statusFile(), text) == 0;
    guard.status_ = parseReleaseStatus(text);

    std::string kept;
    // An installed loader that cannot be read cannot be started either: it
    // gets its trial, which fails, and the kept loader runs.
    const bool installedRead = readWholeFile(guard.installedLoader_, guard.installedBytes_) == 0;
    const bool keptRead = readWholeFile(guard.keptLoader(), kept) == 0 && !kept.empty();
    if (keptRead) guard.keptIdentity_ = contentIdentity(kept);
    // Only what was kept runs: a copy that differs from its recorded
    // identity (a damaged flash, a status lost with it) is as good as none,
    // unless it is the installed loader itself, as after a cut between a
    // promotion and its status.
    guard.keptRejected_ = keptRead && guard.keptIdentity_ != guard.status_.keptIdentity &&
                          !(installedRead && guard.installedBytes_ == kept);
    guard.facts_.keptExists = keptRead && !guard.keptRejected_;
    guard.facts_.installedIsKept = guard.facts_.keptExists && installedRead && guard.installedBytes_ == kept;
    // A folder that has held nothing yet: not even a trial's copy, which an
    // older helper left while the first release was on trial.
    struct stat candidate {};
    guard.firstRelease_ = installedRead && !statusRead && !keptRead &&
                          stat(guard.candidateLoader().c_str(), &candidate) != 0 && errno == ENOENT;
    // A steady start needs neither the installed bytes nor their identity
    // (the kept copy's was checked above): that hash is taken only for a
    // release that may have failed or may fail now.
    if (guard.facts_.installedIsKept) {
        guard.installedBytes_.clear();
        return guard;
    }
    guard.installedIdentity_ = installedRead ? contentIdentity(guard.installedBytes_) : "unreadable";
    if (!guard.status_.failedIdentity.empty() && guard.status_.failedIdentity == guard.installedIdentity_) {
        guard.facts_.failedTrials = trialsIn(guard.status_);
        guard.facts_.keptNext = guard.status_.keptNext == "1";
    }
    return guard;
}

std::string ReleaseGuard::loaderFor(LoaderChoice choice) const {
    return choice == LoaderChoice::Candidate ? candidateLoader() : keptLoader();
}

int ReleaseGuard::keepFirstRelease() {
    // The copy first: a cut before the status leaves a kept copy that is
    // the installed loader itself, which the next start takes as kept and
    // whose status it writes.
    if (const int error = replaceFile(keptLoader(), installedBytes_, 0755, true)) return error;
    firstRelease_ = false;
    keptIdentity_ = installedIdentity_;
    facts_ = ReleaseFacts{true, true, 0, false};
    return store(goodStatus(installedIdentity_));
}

int ReleaseGuard::prepareCandidate() {
    // An earlier trial of the same release left its copy: the flash is spared a rewrite.
    if (sameSize(candidateLoader(), installedBytes_.size())) {
        std::string candidate;
        if (readWholeFile(candidateLoader(), candidate) == 0 && candidate == installedBytes_) return 0;
    }
    if (const int error = makeFolderDurably(candidateFolder())) return error;
    return replaceFile(candidateLoader(), installedBytes_, 0755, true);
}

ReleaseStatus ReleaseGuard::goodStatus(const std::string& keptIdentity) const {
    ReleaseStatus status;
    status.state = "good";
    status.installedRelease = status.runningRelease = status.keptRelease = installedRelease_;
    status.keptIdentity = keptIdentity;
    return status;
}

int ReleaseGuard::store(const ReleaseStatus& status) {
    std::string onDisk;
    const int readError = readWholeFile(statusFile(), onDisk);
    const std::string text = formatReleaseStatus(status);
    if (readError == 0 && onDisk == text) {
        status_ = status;
        return 0;
    }
    if (const int error = replaceFile(statusFile(), text, 0644, true)) return error;
    status_ = status;
    return 0;
}

int ReleaseGuard::settle(LoaderChoice choice) {
    ReleaseStatus status = status_;
    status.installedRelease = installedRelease_;
    switch (choice) {
        case LoaderChoice::Steady:
            // Also mends a status that a cut left behind the kept copy.
            status = goodStatus(keptIdentity_);
            break;
        case LoaderChoice::RolledBack:
            status.state = "rolled-back";
            status.runningRelease = status.keptRelease;
            // The start the failed trial owed the kept loader is this one.
            status.keptNext.clear();
            facts_.keptNext = false;
            setTrial(status);
            break;
        case LoaderChoice::Candidate:
            status.state = "trial";
            status.runningRelease = installedRelease_;
            if (!facts_.keptExists) status.keptRelease = status.keptIdentity = "";
            // The failure on record is another release's: not what runs now.
            if (facts_.failedTrials == 0)
                status.failedRelease = status.failedIdentity = status.failedReason = status.failedTrials = "";
            setTrial(status);
            break;
    }
    return store(status);
}

void ReleaseGuard::setTrial(ReleaseStatus& status) const {
    if (!facts_.keptExists) {
        // With nothing to go back to, a release is tried until it proves itself: no count.
        status.trialRelease = installedRelease_;
        status.trialsLeft.clear();
        return;
    }
    const int left = std::max(trialsPerRelease - facts_.failedTrials, 0);
    status.trialRelease = left > 0 ? installedRelease_ : "";
    status.trialsLeft = std::to_string(left);
}

int ReleaseGuard::promoteCandidate() {
    // The copy first: a cut before the status is written leaves a status
    // that the next start mends, as the installed loader is then the kept one.
    if (const int error = renameDurably(candidateLoader(), keptLoader())) return error;
    facts_ = ReleaseFacts{true, true, 0, false};
    return store(goodStatus(installedIdentity_));
}

int ReleaseGuard::recordFailure(const std::string& reason, bool keptNext) {
    facts_.failedTrials += 1;
    facts_.keptNext = keptNext;
    ReleaseStatus status = status_;
    status.state = "rolled-back";
    status.installedRelease = status.failedRelease = installedRelease_;
    status.runningRelease = status_.keptRelease;
    status.failedIdentity = installedIdentity_;
    status.failedReason = reason;
    status.failedTrials = std::to_string(facts_.failedTrials);
    status.keptNext = keptNext ? "1" : "";
    status.deviceFault.clear();
    setTrial(status);
    return store(status);
}

int ReleaseGuard::forgetFailure(const std::string& deviceFault) {
    facts_.failedTrials = facts_.failedTrials > 0 ? facts_.failedTrials - 1 : 0;
    facts_.keptNext = false;
    ReleaseStatus status = status_;
    status.state = "trial";
    status.installedRelease = installedRelease_;
    status.runningRelease = status_.keptRelease;
    status.keptNext.clear();
    status.failedTrials = std::to_string(facts_.failedTrials);
    if (facts_.failedTrials == 0)
        status.failedRelease = status.failedIdentity = status.failedReason = status.failedTrials = "";
    status.deviceFault = deviceFault;
    setTrial(status);
    return store(status);
}

std::string ReleaseGuard::describe(LoaderChoice choice) const {
    switch (choice) {
        case LoaderChoice::Steady:
            return "running release " + installedRelease_;
        case LoaderChoice::Candidate:
            return "trying release " + installedRelease_ + " (the kept release is " +
                   (facts_.keptExists ? status_.keptRelease : std::string("none")) + ")";
        case LoaderChoice::RolledBack:
            // The kept loader did no better: the release's failure is forgotten.
            if (facts_.failedTrials == 0 && !status_.deviceFault.empty())
                return "release " + installedRelease_ + " is not blamed: " + status_.deviceFault;
            return "rolled back: running the kept release " + status_.keptRelease + "; release " +
                   installedRelease_ + " failed (" + std::to_string(facts_.failedTrials) + " of " +
                   std::to_string(trialsPerRelease) + " trials): " + status_.failedReason;
    }
    return {};
}

}  // namespace session
