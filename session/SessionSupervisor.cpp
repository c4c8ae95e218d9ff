#include "SessionSupervisor.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "Descendants.h"
#include "LoaderStart.h"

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

// The next of `signals`, or -1 with errno EAGAIN once `wakeUp` has come.
int waitForSignal(const sigset_t& signals, siginfo_t& info, Moment wakeUp, Clock::time_point now) {
    if (!wakeUp.set) return sigwaitinfo(&signals, &info);
    const timespec timeout = toTimespec(std::max(wakeUp.at - now, Clock::duration::zero()));
    return sigtimedwait(&signals, &info, &timeout);
}

// The run's limits as the watch sets them: none for a run that is not watched.
RunLimits limitsOf(const StartWatch& watch) {
    RunLimits limits = watch.limits;
    if (watch.notifications == nullptr) limits.firstFrame = limits.hang = {};
    return limits;
}

// Unjudged, a loader taken for hung takes its session with it.
Ruling unjudged(const LoaderRun&, const LoaderRun& run) {
    return run.limitPassed() ? Ruling::EndSession : Ruling::GoOn;
}

}  // namespace

std::variant<SessionSupervisor, Failure> SessionSupervisor::create() {
    SessionSupervisor supervisor;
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
    std::vector<std::string> environment;
    if (!notifySocket.empty()) environment.push_back("NOTIFY_SOCKET=" + notifySocket);
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
    const LoaderStart start =
        startLoaderProcess(argv, std::move(environment), handledSignals_, user_ ? &*user_ : nullptr);
    switch (start.stage) {
        case LoaderStart::Stage::Started:
            loader_ = start.pid;
            loaderReaped_ = false;
            return std::nullopt;
        case LoaderStart::Stage::NotForked:
            return Failure{"prepare the loader's start", start.error};
        case LoaderStart::Stage::NotUser:
            return Failure{"start the loader as " + user_->name, start.error};
        case LoaderStart::Stage::NotStarted:
            break;
    }
    return Failure{std::string("start ") + argv[0], start.error, cannotStartExitCode};
}

std::variant<SessionEnd, Failure> SessionSupervisor::waitUntilSessionEnds(const StartWatch& watch) {
    run_ = startRun(limitsOf(watch), Clock::now());
    for (;;) {
        std::optional<int> loaderExitCode;
        const bool anyoneLeft = reapEndedChildren(loaderExitCode);
        const auto now = Clock::now();
        // What the loader said comes before its end, as it said it before it ended.
        if (watch.notifications != nullptr) {
            const auto notice = watch.notifications->take(loader_);
            settle(LoaderSaid{notice.ready, notice.messageBox, notice.applicationStarted, notice.pings > 0},
                   now, watch);
        }
        if (loaderExitCode) settle(LoaderReaped{*loaderExitCode}, now, watch);
        if (!anyoneLeft) break;
        if (const Moment due = nextDeadline(run_); due.set && now >= due.at)
            settle(DeadlineCame{}, now, watch);
        siginfo_t info;
        const int signal = waitForSignal(handledSignals_, info, nextDeadline(run_), now);
        // EAGAIN: a deadline has come; EINTR: a stop and continue.
        if (signal < 0 && errno != EAGAIN && errno != EINTR) return endAfterFailedWait(errno, watch);
        if (signal > 0 && isTerminationRequest(signal)) settle(TerminationRequested{}, Clock::now(), watch);
    }
    return SessionEnd{run_.run};
}

void SessionSupervisor::settle(const RunEvent& event, Clock::time_point now, const StartWatch& watch) {
    settleRun(run_, event, now, watch.judge ? watch.judge : unjudged,
              [this](RunAction action) { carryOut(action); });
}

void SessionSupervisor::carryOut(RunAction action) {
    switch (action) {
        case RunAction::ReportFirstFrameLimit:
            std::fprintf(stderr, "session-client: no first frame from the loader within %lld ms: ending it\n",
                         static_cast<long long>(run_.limits.firstFrame.count()));
            return;
        case RunAction::ReportHangLimit:
            std::fprintf(stderr, "session-client: no WATCHDOG=1 from the loader for %lld ms: ending it\n",
                         static_cast<long long>(run_.limits.hang.count()));
            return;
        case RunAction::TellJudge:
            return;  // settleRun asks the judge
        case RunAction::AskLoaderToEnd:
            signalLoader(SIGTERM);
            return;
        case RunAction::KillLoader:
            signalLoader(SIGKILL);
            return;
        case RunAction::AskSessionToEnd:
            signalDescendants(SIGTERM);
            continueStoppedDescendants();
            return;
        case RunAction::KillSession:
            killRemainingDescendants();
            return;
    }
}

void SessionSupervisor::signalLoader(int signal) const {
    // Once reaped, the pid may be another process's, and the run may learn
    // of the end only after what the loader said before it.
    if (loaderReaped_ || loader_ <= 0) return;
    kill(loader_, signal);
    if (signal == SIGTERM && isStopped(loader_)) kill(loader_, SIGCONT);
}

Failure SessionSupervisor::endAfterFailedWait(int error, const StartWatch& watch) {
    // The run says when what is left gets SIGKILL; the session's end is then
    // watched by polling, the signals being out of reach.
    settle(WaitFailed{}, Clock::now(), watch);
    endSessionByPolling(run_.kill.at);
    return Failure{"wait for the signals the session takes", error};
}

void SessionSupervisor::endSessionByPolling(Clock::time_point killDeadline) {
    using namespace std::chrono_literals;
    std::optional<int> loaderExitCode;  // the session is over: the run learns no more
    while (reapEndedChildren(loaderExitCode)) {
        if (Clock::now() >= killDeadline) killRemainingDescendants();
        std::this_thread::sleep_for(20ms);
    }
}

bool SessionSupervisor::reapEndedChildren(std::optional<int>& loaderExitCode) {
    for (;;) {
        int status = 0;
        const pid_t child = waitpid(-1, &status, WNOHANG);
        if (child > 0) {
            if (child == loader_ && !loaderReaped_) {
                loaderExitCode = exitCodeOf(status);
                loaderReaped_ = true;
            }
            continue;
        }
        if (child == 0) return true;
        if (errno == EINTR) continue;
        return false;  // ECHILD: nobody is left
    }
}

void SessionSupervisor::signalDescendants(int signal) const {
    for (pid_t pid : livingDescendants(getpid())) kill(pid, signal);
}

void SessionSupervisor::continueStoppedDescendants() const {
    for (pid_t pid : stoppedDescendants(getpid())) kill(pid, SIGCONT);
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
