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
    // Without a guard, the installed loader runs, watched but never judged.
    StartJudge(std::optional<ReleaseGuard> guard, const ServiceNotifier& service, std::string installedLoader,
               Limits limits);

    // The program the next run starts, ready to start.
    std::string nextProgram();
    // How that run is watched; the judge outlives it.
    StartWatch watch(LoaderNotifications& notifications);
    // The run could not be started: what the supervisor would have said.
    SessionEnd notStarted(int error);
    // The run's session has ended: whether the kept loader runs now, in the same start.
    bool runKeptNext(const SessionEnd& end);
    // The helper's exit code once the start is over: the loader's, unless it would keep the
    // unit from the next start that the kept loader is owed.
    int exitCode(const SessionEnd& end) const;

private:
    Step onChange(const LoaderRun& run);
    void tellManager(const LoaderRun& run);
    // The verdict's one change to the guard's memory.
    void act(const LoaderRun& run);
    std::string describe() const;
    bool keptExists() const { return guard_ && guard_->keptExists(); }

    std::optional<ReleaseGuard> guard_;
    const ServiceNotifier& service_;
    std::string installedLoader_;
    Limits limits_;
    std::optional<LoaderChoice> choice_;
    std::string note_;  // said instead of the guard's line when the guard stood aside
    bool judged_ = false;
    bool saidFirstFrame_ = false;
    bool keptAfterFailure_ = false;   // this run is the kept loader, after a failed trial in the same start
    std::optional<LoaderRun> trial_;  // that failed trial's run
    bool saidBox_ = false;
};

}  // namespace session
