// Runs the loader as the head of a session that lasts until the last of its
// descendants has ended: the application the loader starts outlives the
// loader, and the session unit with it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "Failure.h"
#include "LoaderRun.h"
#include "NotifySocket.h"
#include "RunMachine.h"
#include "SessionUser.h"

namespace session {

// How the loader's run is watched: its words on the notification socket
// and the time limits on them. Once the loader has ended, or shows an error
// box (which waits for a hand), nothing is watched.
struct StartWatch {
    LoaderNotifications* notifications = nullptr;  // none: the run is not watched, whatever the limits
    RunLimits limits;
    // Asked whenever the run changes (a word from the loader, a limit
    // passed, its end) while the session goes on; rules what becomes of the
    // run. A loader taken for hung is ended with SIGKILL; any other end is
    // asked with SIGTERM, and SIGKILL follows after the grace period. None:
    // a loader taken for hung takes its session with it, and nothing else
    // is ended.
    RunJudge judge;
};

// How the session ended.
struct SessionEnd {
    LoaderRun run;  // what the loader showed, its exit code, and whether a termination request ended it

    // The loader's (128 + signal when it was killed).
    int exitCode() const { return run.exitCode.value_or(1); }
};

class SessionSupervisor {
public:
    // Becomes a child subreaper and takes the termination signals over; the
    // supervisor, or the call that failed, since without either the session
    // could outlive the helper or end without the loader's code.
    static std::variant<SessionSupervisor, Failure> create();

    SessionSupervisor(SessionSupervisor&&) = default;
    SessionSupervisor(const SessionSupervisor&) = delete;
    SessionSupervisor& operator=(const SessionSupervisor&) = delete;

    // Every loader from now on runs as `user` (LoaderStart.h).
    void runLoadersAs(SessionUser user) { user_ = std::move(user); }
    // Starts the loader (LoaderStart.h); with `notifySocket`, NOTIFY_SOCKET names it for the loader.
    // Nothing when it runs, else why not: cannotStartExitCode when it could not be executed,
    // sessionFailureExitCode when its start could not be prepared or it could not become the user.
    std::optional<Failure> startLoader(char* const argv[], const std::string& notifySocket = "");
    // Waits until no descendant is left. SIGTERM, SIGHUP and SIGINT end the
    // session: every descendant gets SIGTERM, then SIGKILL after the grace
    // period. Returns how it ended, or the failure that stopped the waiting:
    // the session has been ended as on SIGTERM then, no descendant is left.
    // Can be called again after startLoader for another loader.
    std::variant<SessionEnd, Failure> waitUntilSessionEnds(const StartWatch& watch = {});

private:
    SessionSupervisor() = default;

    // Reaps every ended child; false once no child (and so no descendant,
    // as every orphan comes back to us) is left. When the loader is among
    // them, its exit code goes to `loaderExitCode`.
    bool reapEndedChildren(std::optional<int>& loaderExitCode);
    // SIGTERM or SIGKILL to the loader, while its pid is still its own.
    void signalLoader(int signal) const;
    void signalDescendants(int signal) const;
    // A stopped process that handles SIGTERM acts on it only once it runs
    // again. Only those held by a stop signal get SIGCONT: it also drops a
    // SIGSTOP still pending, such as the one of a ptrace attach (a debugger,
    // a crash reporter, LeakSanitizer at a sanitized program's exit), and
    // the tracer would wait for a stop that never comes, holding the
    // process until the SIGKILL.
    void continueStoppedDescendants() const;
    void killRemainingDescendants() const;
    void endSessionByPolling(std::chrono::steady_clock::time_point killDeadline);
    // Settles the run with `event`, which happened `now`: its judge is the watch's (settleRun).
    void settle(const RunEvent& event, std::chrono::steady_clock::time_point now, const StartWatch& watch);
    void carryOut(RunAction action);
    // Ends the session after the wait for signals failed with `error`, and says so.
    Failure endAfterFailedWait(int error, const StartWatch& watch);

    RunState run_;  // the current run's state, its exit code too: RunMachine.h
    sigset_t handledSignals_;
    // The loader's pid, still after its end: its words are read after it is
    // reaped, as it said them before.
    pid_t loader_ = -1;
    // Reaped: its pid may be another process's from now on.
    bool loaderReaped_ = false;
    std::optional<SessionUser> user_;
};

}  // namespace session
