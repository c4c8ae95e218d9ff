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
#include "NotifySocket.h"

namespace session {

// How the loader's start is watched: its READY=1 after the first frame, and
// how long it may take.
struct StartWatch {
    LoaderNotifications* notifications = nullptr;  // none: the start is not watched
    // No READY=1 within it: the session is ended at once (SIGKILL), as a
    // start that hangs. Zero: no limit.
    std::chrono::milliseconds firstFrameLimit{0};
    // Called once, when READY=1 comes, while the session goes on.
    std::function<void()> onFirstFrame;
    // Called once, when the loader shows an error box before its first
    // frame: it is not hung, it waits for a hand (no limit from then on).
    std::function<void()> onMessageBox;
};

// How the session ended.
struct SessionEnd {
    int exitCode = 1;         // the loader's (128 + signal when it was killed)
    bool firstFrame = false;  // the loader said READY=1
    bool stopped = false;     // a termination request ended it
    bool timedOut = false;    // ended for want of a first frame within the limit
    bool messageBox = false;  // the loader showed an error box before its first frame
};

class SessionSupervisor {
public:
    // Time between the SIGTERM passed on to every descendant and the SIGKILL
    // for those still running. Below systemd's stop time-out for the unit.
    static constexpr std::chrono::seconds gracePeriod{5};

    // Becomes a child subreaper and takes the termination signals over; the
    // supervisor, or the call that failed, since without either the session
    // could outlive the helper or end without the loader's code.
    // `exitCodeFile` receives the loader's exit code when it ends; empty for none.
    static std::variant<SessionSupervisor, Failure> create(std::string exitCodeFile);

    SessionSupervisor(SessionSupervisor&&) = default;
    SessionSupervisor(const SessionSupervisor&) = delete;
    SessionSupervisor& operator=(const SessionSupervisor&) = delete;

    // Starts the loader in its own process group with default signal
    // handling; with `notifySocket`, NOTIFY_SOCKET names it for the loader. Nothing when it runs, else why
    // not: cannotStartExitCode when the start itself failed, sessionFailureExitCode when it could not be
    // prepared as above.
    std::optional<Failure> startLoader(char* const argv[], const std::string& notifySocket = "");
    // Waits until no descendant is left. SIGTERM, SIGHUP and SIGINT end the
    // session: every descendant gets SIGTERM, then SIGKILL after the grace
    // period. Returns how it ended, or the failure that stopped the waiting:
    // the session has been ended as on SIGTERM then, no descendant is left.
    // Can be called again after startLoader for another loader.
    std::variant<SessionEnd, Failure> waitUntilSessionEnds(const StartWatch& watch = {});

private:
    explicit SessionSupervisor(std::string exitCodeFile) : exitCodeFile_(std::move(exitCodeFile)) {}

    // Reaps every ended child; false once no child (and so no descendant,
    // as every orphan comes back to us) is left.
    bool reapEndedChildren();
    void recordLoaderEnd(int status);
    void signalDescendants(int signal) const;
    void killRemainingDescendants() const;
    void endSessionByPolling(std::chrono::steady_clock::time_point killDeadline);

    std::string exitCodeFile_;
    sigset_t handledSignals_;
    pid_t loader_ = -1;
    std::optional<int> loaderExitCode_;
};

}  // namespace session
