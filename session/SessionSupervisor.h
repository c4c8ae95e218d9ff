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
    LoaderNotifications* notifications = nullptr;  // none: the run is not watched
    // No READY=1 within it: the loader is taken for hung. Zero: no limit.
    std::chrono::milliseconds firstFrameLimit{0};
    // After READY=1, no WATCHDOG=1 for this long: the loader is taken for
    // hung. Zero: no limit.
    std::chrono::milliseconds hangLimit{0};
    // The hang limit counts from the first frame; otherwise only from the
    // loader's first WATCHDOG=1, as a loader built before the watchdog never sends one.
    bool watchdogFromFirstFrame = false;
    // Called whenever the run changes (a word from the loader, a limit
    // passed, its end), while the session goes on, with the run as it was
    // before the change and as it is; says what becomes of the run. A loader
    // taken for hung is ended with SIGKILL; any other end is asked with
    // SIGTERM, and SIGKILL follows after the grace period.
    std::function<Step(const LoaderRun& before, const LoaderRun& now)> onChange;
};

// How the session ended.
struct SessionEnd {
    int exitCode = 1;  // the loader's (128 + signal when it was killed)
    LoaderRun run;     // what the loader showed, and whether a termination request ended it
};

class SessionSupervisor {
public:
    // Time between the SIGTERM passed on to every descendant and the SIGKILL
    // for those still running. Below systemd's stop time-out for the unit.
    static constexpr std::chrono::seconds gracePeriod{5};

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
    // as every orphan comes back to us) is left.
    bool reapEndedChildren();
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
    // Steps the run with `event`, which happened `now`, and carries out what it answers.
    void step(const RunEvent& event, std::chrono::steady_clock::time_point now, const StartWatch& watch);
    // `before`: the run before the step that asks for `action`.
    void carryOut(RunAction action, const LoaderRun& before, std::chrono::steady_clock::time_point now,
                  const StartWatch& watch);
    // Ends the session after the wait for signals failed with `error`, and says so.
    Failure endAfterFailedWait(int error, const StartWatch& watch);

    RunState run_;  // the current run's state: RunMachine.h
    sigset_t handledSignals_;
    pid_t loader_ = -1;
    std::optional<int> loaderExitCode_;
    std::optional<SessionUser> user_;
};

}  // namespace session
