// The release guard's memory and the fleet's view of it: one small file of
// KEY=value lines (as os-release), read at every start and written only
// when what it says changes.
//
//   STATE=good|trial|rolled-back
//                        good: the kept release is the installed one; trial: the
//                        installed release runs on trial; rolled-back: it failed
//                        and the kept one runs
//   INSTALLED_RELEASE=   the release the package manager installed
//   RUNNING_RELEASE=     the release whose loader the session runs (ran, once it ended)
//   KEPT_RELEASE=        the release of the kept loader: the last one that proved
//                        itself, or the one the device was made with
//   TRIAL_RELEASE=       the installed release while it is on trial,
//   TRIALS_LEFT=         and the trials it has left, the one that runs included
//   KEPT_IDENTITY=       the kept loader's identity, checked before it runs
//   FAILED_RELEASE=      the installed release that failed a trial,
//   FAILED_IDENTITY=     its loader's identity (size and content hash),
//   FAILED_REASON=       how its last trial failed,
//   FAILED_TRIALS=       and how many of its trials failed (a status written before
//                        the count existed names one failure)
//   KEPT_NEXT=1          its last trial failed after it had started the application:
//                        the next start runs the kept loader
//   DEVICE_FAULT=        the kept loader, run after a failed trial, ended short too:
//                        how; the trial's failure was the device's, not the release's
#pragma once

#include <map>
#include <string>

namespace session {

struct ReleaseStatus {
    std::string state;
    std::string installedRelease;
    std::string runningRelease;
    std::string keptRelease;
    std::string keptIdentity;
    std::string failedRelease;
    std::string failedIdentity;
    std::string failedReason;
    std::string failedTrials;
    std::string keptNext;
    std::string trialRelease;
    std::string trialsLeft;
    std::string deviceFault;

    bool operator==(const ReleaseStatus&) const = default;
};

// The file's text for `status`; values are kept to one line of printable text.
std::string formatReleaseStatus(const ReleaseStatus& status);
// The status a file's text gives; unknown keys and malformed lines are left out.
ReleaseStatus parseReleaseStatus(const std::string& text);

// A program's identity: its size and a 64-bit FNV-1a hash of its bytes, as
// "SIZE-HASH". Tells two releases' loaders apart and finds a kept copy that
// the flash damaged; not a defence against anyone who can write the file:
// that is kept from everyone but root by the folder's owner and mode.
std::string contentIdentity(const std::string& content);

// A release's name as the package gives it: the first line of the file's
// text, printable characters only, at most 64 of them; "unknown" for none.
std::string releaseName(const std::string& text);

}  // namespace session
