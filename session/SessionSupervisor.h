// Runs the loader as the head of a session that lasts until the last of its
// descendants has ended: the application the loader starts outlives the
// loader, and with it the X server that xinit keeps up for its client.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

namespace session {

class SessionSupervisor {
public:
    // Time between the SIGTERM passed on to every descendant and the SIGKILL
    // for those still running. Below systemd's stop time-out for the unit.
    static constexpr std::chrono::seconds gracePeriod{5};

    // `exitCodeFile` receives the loader's exit code when it ends; empty for
    // none. Becomes a child subreaper and takes the termination signals over.
    explicit SessionSupervisor(std::string exitCodeFile);
    SessionSupervisor(const SessionSupervisor&) = delete;
    SessionSupervisor& operator=(const SessionSupervisor&) = delete;

    // Starts the loader in its own process group with default signal
    // handling. False, with errno set, when it cannot be started.
    bool startLoader(char* const argv[]);
    // Waits until no descendant is left. SIGTERM, SIGHUP and SIGINT end the
    // session: every descendant gets SIGTERM, then SIGKILL after the grace
    // period. Returns the loader's exit code (128 + signal when it was killed).
    int waitUntilSessionEnds();

private:
    // Reaps every ended child; false once no child (and so no descendant,
    // as every orphan comes back to us) is left.
    bool reapEndedChildren();
    void recordLoaderEnd(int status);
    void signalDescendants(int signal) const;
    void killRemainingDescendants() const;

    std::string exitCodeFile_;
    sigset_t handledSignals_;
    pid_t loader_ = -1;
    std::optional<int> loaderExitCode_;
};

}  // namespace session
