#include "ReleaseGuard.h"

#include "DurableFile.h"

namespace session {

ReleaseGuard ReleaseGuard::inspect(std::string folder, std::string installedLoader,
                                   const std::string& releaseFile) {
    ReleaseGuard guard(std::move(folder), std::move(installedLoader));
    std::string text;
    readWholeFile(releaseFile, text);
    guard.installedRelease_ = releaseName(text);
    readWholeFile(guard.statusFile(), text);
    guard.status_ = parseReleaseStatus(text);

    std::string installed, kept;
    // An installed loader that cannot be read cannot be started either: it
    // gets its trial, which fails, and the kept loader runs.
    const bool installedRead = readWholeFile(guard.installedLoader_, installed) == 0;
    guard.facts_.keptExists = readWholeFile(guard.keptLoader(), kept) == 0 && !kept.empty();
    // A kept loader whose status was lost is still worth going back to.
    if (guard.facts_.keptExists && guard.status_.keptRelease.empty()) guard.status_.keptRelease = "unknown";
    guard.facts_.installedIsKept = guard.facts_.keptExists && installedRead && installed == kept;
    // A steady start needs no identity: the hash is taken only for a release
    // that may have failed or may fail now.
    if (guard.facts_.installedIsKept) return guard;
    guard.installedIdentity_ = installedRead ? contentIdentity(installed) : "unreadable";
    guard.facts_.installedFailed =
        !guard.status_.failedIdentity.empty() && guard.status_.failedIdentity == guard.installedIdentity_;
    return guard;
}

std::string ReleaseGuard::loaderFor(LoaderChoice choice) const {
    return choice == LoaderChoice::Kept ? keptLoader() : installedLoader_;
}

ReleaseStatus ReleaseGuard::goodStatus() const {
    return ReleaseStatus{"good", installedRelease_, installedRelease_, installedRelease_, "", "", ""};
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
        case LoaderChoice::Installed:
            // Also mends a status that a cut left behind the kept copy.
            status = goodStatus();
            break;
        case LoaderChoice::Kept:
            status.state = "rolled-back";
            status.runningRelease = status.keptRelease;
            break;
        case LoaderChoice::Trial:
            // Nothing is known yet; the outcome of the start writes.
            return 0;
    }
    return store(status);
}

int ReleaseGuard::keepInstalled() {
    // The copy first: a cut before the status is written leaves a status
    // that the next start mends, since the installed loader is then the kept one.
    if (const int error = replaceWithCopy(keptLoader(), installedLoader_, 0755)) return error;
    facts_ = ReleaseFacts{true, true, false};
    return store(goodStatus());
}

int ReleaseGuard::recordFailure(const std::string& reason) {
    facts_.installedFailed = true;
    return store(ReleaseStatus{"rolled-back", installedRelease_, status_.keptRelease, status_.keptRelease,
                               installedRelease_, installedIdentity_, reason});
}

int ReleaseGuard::forgetFailure() {
    facts_.installedFailed = false;
    return store(
        ReleaseStatus{"trial", installedRelease_, status_.keptRelease, status_.keptRelease, "", "", ""});
}

std::string ReleaseGuard::describe(LoaderChoice choice) const {
    switch (choice) {
        case LoaderChoice::Installed:
            return "running release " + installedRelease_;
        case LoaderChoice::Trial:
            return "trying release " + installedRelease_ + " (the kept release is " +
                   (facts_.keptExists ? status_.keptRelease : std::string("none")) + ")";
        case LoaderChoice::Kept:
            return "rolled back: running the kept release " + status_.keptRelease + "; release " +
                   installedRelease_ + " failed: " + status_.failedReason;
    }
    return {};
}

}  // namespace session
