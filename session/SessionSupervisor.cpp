#include "SessionSupervisor.h"

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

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

// The loader's own process group: a SIGHUP to our group (a hang-up of the
// session's terminal) must not reach the loader directly; we pass on SIGTERM,
// which the loader handles as a normal close. It starts with no signal
// blocked and those we take at their default. 0 or the failing call's errno.
int describeLoaderStart(posix_spawnattr_t& attributes, const sigset_t& handledSignals) {
    sigset_t none;
    if (sigemptyset(&none) != 0) return errno;
    if (const int error = posix_spawnattr_setpgroup(&attributes, 0)) return error;
    if (const int error = posix_spawnattr_setsigmask(&attributes, &none)) return error;
    if (const int error = posix_spawnattr_setsigdefault(&attributes, &handledSignals)) return error;
    return posix_spawnattr_setflags(&attributes,
                                    POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

std::variant<SessionSupervisor, Failure> SessionSupervisor::create(std::string exitCodeFile) {
    SessionSupervisor supervisor(std::move(exitCodeFile));
    // Orphans anywhere below (an application that double-forks, or whose
    // starter ended) become our children instead of init's, so we can wait
    // for them and the session lasts as long as they do.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return Failure{"become a child subreaper", errno};
    // The signals are taken one at a time with sigwaitinfo(), so they stay
    // blocked; SIGCHLD is among them to wake the wait when a child ends.
    const char* const blocking = "block the signals the session takes";
    sigset_t& handled = supervisor.handledSignals_;
    if (sigemptyset(&handled) != 0) return Failure{blocking, errno};
    // SIGIO: a datagram from the loader (StartWatch).
    for (int signal : {SIGCHLD, SIGTERM, SIGHUP, SIGINT, SIGIO})
        if (sigaddset(&handled, signal) != 0) return Failure{blocking, errno};
    if (sigprocmask(SIG_BLOCK, &handled, nullptr) != 0) return Failure{blocking, errno};
    return supervisor;
}

std::optional<Failure> SessionSupervisor::startLoader(char* const argv[], const std::string& notifySocket) {
    const char* const preparing = "prepare the loader's start";
    loaderExitCode_.reset();
    std::string notifyVariable = "NOTIFY_SOCKET=" + notifySocket;
    std::vector<char*> environment;
    if (!notifySocket.empty()) environment.push_back(notifyVariable.data());
    for (char** variable = environ; *variable != nullptr; ++variable) environment.push_back(*variable);
    environment.push_back(nullptr);
    posix_spawnattr_t attributes;
    if (const int error = posix_spawnattr_init(&attributes)) return Failure{preparing, error};
    const int attributeError = describeLoaderStart(attributes, handledSignals_);
    const int spawnError =
        attributeError != 0 ? 0
                            : posix_spawnp(&loader_, argv[0], nullptr, &attributes, argv, environment.data());
    // Frees what init took; the attributes are not used any more.
    posix_spawnattr_destroy(&attributes);
    if (attributeError != 0) return Failure{preparing, attributeError};
    if (spawnError != 0) {
        loader_ = -1;
        return Failure{std::string("start ") + argv[0], spawnError, cannotStartExitCode};
    }
    return std::nullopt;
}

std::variant<SessionEnd, Failure> SessionSupervisor::waitUntilSessionEnds(const StartWatch& watch) {
    SessionEnd end;
    bool ending = false;
    // While set, SIGKILL is due for what is left at killDeadline. A flag and
    // a time rather than a std::optional time: GCC 12 for 32-bit ARM (armhf)
    // takes the optional's value for maybe uninitialized at -O2.
    bool killPending = false;
    Clock::time_point killDeadline{};
    const bool watched = watch.notifications != nullptr;
    const bool frameLimited = watched && watch.firstFrameLimit.count() > 0;
    const Clock::time_point frameDeadline = Clock::now() + watch.firstFrameLimit;
    const auto lookForFirstFrame = [&] {
        if (!watched) return;
        const auto notice = watch.notifications->take(loader_);
        if (notice.messageBox && !end.firstFrame && !end.messageBox) {
            end.messageBox = true;
            if (watch.onMessageBox) watch.onMessageBox();
        }
        if (notice.ready && !end.firstFrame) {
            end.firstFrame = true;
            if (watch.onFirstFrame) watch.onFirstFrame();
        }
    };
    while (reapEndedChildren()) {
        lookForFirstFrame();
        const bool awaitingFrame = frameLimited && !end.firstFrame && !end.messageBox && !ending;
        if (awaitingFrame && Clock::now() >= frameDeadline) {
            // A loader that shows nothing is not asked twice: it has started
            // no application yet, and every second counts against the panel.
            std::fprintf(stderr, "session-client: no first frame from the loader within %lld ms: ending it\n",
                         static_cast<long long>(watch.firstFrameLimit.count()));
            end.timedOut = true;
            ending = true;
            killRemainingDescendants();
            continue;
        }
        siginfo_t info;
        int signal;
        std::optional<Clock::time_point> wakeAt;
        if (killPending) wakeAt = killDeadline;
        if (frameLimited && !end.firstFrame && !ending)
            wakeAt = wakeAt ? std::min(*wakeAt, frameDeadline) : frameDeadline;
        if (killPending && Clock::now() >= killDeadline) {
            killRemainingDescendants();
            killPending = false;
            continue;
        }
        if (wakeAt) {
            const auto remaining = std::max(*wakeAt - Clock::now(), Clock::duration::zero());
            const timespec timeout = toTimespec(remaining);
            signal = sigtimedwait(&handledSignals_, &info, &timeout);
        } else {
            signal = sigwaitinfo(&handledSignals_, &info);
        }
        // EAGAIN: a deadline has come; EINTR: a stop and continue.
        if (signal < 0 && errno != EAGAIN && errno != EINTR) {
            const Failure failure{"wait for the signals the session takes", errno};
            // Left alone, the session would miss its stop and its end: it
            // ends now, as a termination request ends it, or at once where
            // the grace period is already over.
            if (!ending) {
                signalDescendants(SIGTERM);
                signalDescendants(SIGCONT);
            }
            endSessionByPolling(!ending       ? Clock::now() + gracePeriod
                                : killPending ? killDeadline
                                              : Clock::now());
            return failure;
        }
        if (signal > 0 && isTerminationRequest(signal) && !ending) {
            ending = true;
            end.stopped = true;
            signalDescendants(SIGTERM);
            // A stopped process acts on SIGTERM only once it runs again.
            signalDescendants(SIGCONT);
            killPending = true;
            killDeadline = Clock::now() + gracePeriod;
        }
    }
    // The loader's last word may have come just before its end.
    lookForFirstFrame();
    end.exitCode = loaderExitCode_.value_or(1);
    return end;
}

void SessionSupervisor::endSessionByPolling(Clock::time_point killDeadline) {
    using namespace std::chrono_literals;
    while (reapEndedChildren()) {
        if (Clock::now() >= killDeadline) killRemainingDescendants();
        std::this_thread::sleep_for(20ms);
    }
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
    if (exitCodeFile_.empty()) return;
    // The helper's own exit code stays the loader's: without the file the
    // session script says the loader did not run, and the unit restarts.
    if (const int error = writeExitCode(exitCodeFile_, *loaderExitCode_); error != 0)
        std::fprintf(stderr, "session-client: cannot write the loader's exit code to %s: %s\n",
                     exitCodeFile_.c_str(), std::strerror(error));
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
