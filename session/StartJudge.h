// One start of the session unit: which loader each run starts, how the run is
// judged while it goes on (the rules are guard/ReleaseDecision.h's), and
// what the guard's files, the journal and the service manager are told.
#pragma once

#include <optional>
#include <string>

#include "Limits.h"
#include "NotifySocket.h"
#include "SessionSupervisor.h"
#include "guard/ReleaseGuard.h"

namespace session {

class StartJudge {
public:
    // Without a guard, the installed loader runs, watched but never judged by
    // the guard's rules. A run that proves itself, guarded or not, is
    // published as `proofFile` (ProofFile.h); none when it is empty.
    StartJudge(std::optional<ReleaseGuard> guard, const ServiceNotifier& service, std::string installedLoader,
               Limits limits, std::string proofFile);

    // The program the next run starts, ready to start.
    std::string nextProgram();
    // How that run is watched; the judge outlives it.
    StartWatch watch(LoaderNotifications& notifications);
    // The run could not be started: what the supervisor would have said.
    SessionEnd notStarted(int error);
    // The run's session has ended: whether the kept loader runs now, in this start, as its
    // next run. (The status's KEPT_NEXT is another matter: the kept loader's turn at the next start.)
    bool runKeptLoaderNow(const SessionEnd& end);
    // The helper's exit code once the start is over: the loader's, unless it would keep the
    // unit from the next start that the kept loader is owed.
    int exitCode(const SessionEnd& end) const;

private:
    // The run changed from `before` to `run`: the manager hears what is new, a verdict
    // just reached is acted on, and the rules say what becomes of the run.
    Ruling onChange(const LoaderRun& before, const LoaderRun& run);
    void tellManager(const LoaderRun& before, const LoaderRun& run);
    // The verdict's one change to the guard's memory, and a proof's publication.
    void act(const LoaderRun& run);
    void publishProof() const;
    std::string describe() const;
    bool keptExists() const { return guard_ && guard_->keptExists(); }

    std::optional<ReleaseGuard> guard_;
    const ServiceNotifier& service_;
    std::string installedLoader_;
    Limits limits_;
    std::string proofFile_;
    // The installed release's name, also once the guard has stood aside.
    std::string installedRelease_;
    std::optional<LoaderChoice> choice_;
    std::string note_;  // said instead of the guard's line when the guard stood aside
    // The trial that failed earlier in this start, whose place the kept loader runs in now.
    std::optional<LoaderRun> failedTrial_;
};

}  // namespace session
