#include "SessionSupervisor.h"

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Descendants.h"
#include "ExitCodeFile.h"

extern char** environ;

namespace session {

namespace {

using Clock = std::chrono::steady_clock;

int exitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

bool isTerminationRequest(int signal) {
    return signal == SIGTERM || signal == SIGHUP || signal == SIGINT;
}

timespec toTimespec(Clock::duration duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

}  // namespace

SessionSupervisor::SessionSupervisor(std::string exitCodeFile) : exitCodeFile_(std::move(exitCodeFile)) {
    // Orphans anywhere below (an application that double-forks, or whose
    // starter ended) become our children instead of init's, so we can wait
    // for them and the session lasts as long as they do.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) std::perror("session-client: PR_SET_CHILD_SUBREAPER");
    // The signals are taken one at a time with sigwaitinfo(), so they stay
    // blocked; SIGCHLD is among them to wake the wait when a child ends.
    sigemptyset(&handledSignals_);
    for (int signal : {SIGCHLD, SIGTERM, SIGHUP, SIGINT}) sigaddset(&handledSignals_, signal);
    sigprocmask(SIG_BLOCK, &handledSignals_, nullptr);
}

bool SessionSupervisor::startLoader(char* const argv[]) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group: xinit's SIGHUP to our group at the end of the X
    // session must not reach the loader directly; we pass on SIGTERM, which
    // the loader handles as a normal close.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &handledSignals_);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int error = posix_spawnp(&loader_, argv[0], nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        loader_ = -1;
        errno = error;
        return false;
    }
    return true;
}

int SessionSupervisor::waitUntilSessionEnds() {
    bool ending = false;
    // A flag and a time rather than a std::optional time: GCC 12 for 32-bit
    // ARM (armhf) takes the optional's value for maybe uninitialized at -O2.
    bool killPending = false;
    Clock::time_point killDeadline{};
    while (reapEndedChildren()) {
        siginfo_t info;
        int signal;
        if (killPending) {
            const auto remaining = killDeadline - Clock::now();
            if (remaining <= Clock::duration::zero()) {
                killRemainingDescendants();
                killPending = false;
                continue;
            }
            const timespec timeout = toTimespec(remaining);
            signal = sigtimedwait(&handledSignals_, &info, &timeout);
        } else {
            signal = sigwaitinfo(&handledSignals_, &info);
        }
        if (signal > 0 && isTerminationRequest(signal) && !ending) {
            ending = true;
            signalDescendants(SIGTERM);
            // A stopped process acts on SIGTERM only once it runs again.
            signalDescendants(SIGCONT);
            killDeadline = Clock::now() + gracePeriod;
            killPending = true;
        }
    }
    return loaderExitCode_.value_or(1);
}

bool SessionSupervisor::reapEndedChildren() {
    for (;;) {
        int status = 0;
        const pid_t child = waitpid(-1, &status, WNOHANG);
        if (child > 0) {
            if (child == loader_) recordLoaderEnd(status);
            continue;
        }
        if (child == 0) return true;
        if (errno == EINTR) continue;
        return false;  // ECHILD: nobody is left
    }
}

void SessionSupervisor::recordLoaderEnd(int status) {
    loaderExitCode_ = exitCodeOf(status);
    if (!exitCodeFile_.empty() && !writeExitCode(exitCodeFile_, *loaderExitCode_))
        std::fprintf(stderr, "session-client: cannot write %s: %s\n", exitCodeFile_.c_str(),
                     std::strerror(errno));
}

void SessionSupervisor::signalDescendants(int signal) const {
    for (pid_t pid : livingDescendants(getpid())) kill(pid, signal);
}

void SessionSupervisor::killRemainingDescendants() const {
    // A process may fork between the look at /proc and the kill, so look
    // again until nothing is left running; a killed process forks no more.
    for (int round = 0; round < 100; ++round) {
        const auto remaining = livingDescendants(getpid());
        if (remaining.empty()) return;
        for (pid_t pid : remaining) kill(pid, SIGKILL);
    }
}

}  // namespace session
