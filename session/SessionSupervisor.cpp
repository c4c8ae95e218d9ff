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
    RunLimits limits;
    limits.gracePeriod = SessionSupervisor::gracePeriod;
    if (watch.notifications == nullptr) return limits;
    limits.firstFrame = watch.firstFrameLimit;
    limits.hang = watch.hangLimit;
    limits.watchdogFromFirstFrame = watch.watchdogFromFirstFrame;
    return limits;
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
    loaderExitCode_.reset();
    std::vector<std::string> environment;
    if (!notifySocket.empty()) environment.push_back("NOTIFY_SOCKET=" + notifySocket);
    for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
    const LoaderStart start =
        startLoaderProcess(argv, std::move(environment), handledSignals_, user_ ? &*user_ : nullptr);
    switch (start.stage) {
        case LoaderStart::Stage::Started:
            loader_ = start.pid;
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
        const bool anyoneLeft = reapEndedChildren();
        const auto now = Clock::now();
        // What the loader said comes before its end, as it said it before it ended.
        if (watch.notifications != nullptr) {
            const auto notice = watch.notifications->take(loader_);
            step(LoaderSaid{notice.ready, notice.messageBox, notice.applicationStarted, notice.pings > 0},
                 now, watch);
        }
        if (loaderExitCode_ && !run_.run.exitCode) step(LoaderEnded{*loaderExitCode_}, now, watch);
        if (!anyoneLeft) break;
        if (const Moment due = nextDeadline(run_); due.set && now >= due.at) step(DeadlineCame{}, now, watch);
        siginfo_t info;
        const int signal = waitForSignal(handledSignals_, info, nextDeadline(run_), now);
        // EAGAIN: a deadline has come; EINTR: a stop and continue.
        if (signal < 0 && errno != EAGAIN && errno != EINTR) return endAfterFailedWait(errno, watch);
        if (signal > 0 && isTerminationRequest(signal)) step(TerminationRequested{}, Clock::now(), watch);
    }
    return SessionEnd{loaderExitCode_.value_or(1), run_.run};
}

void SessionSupervisor::step(const RunEvent& event, Clock::time_point now, const StartWatch& watch) {
    const LoaderRun before = run_.run;
    RunStep stepped = stepRun(run_, event, now);
    run_ = std::move(stepped.state);
    for (RunAction action : stepped.actions) carryOut(action, before, now, watch);
}

void SessionSupervisor::carryOut(RunAction action, const LoaderRun& before, Clock::time_point now,
                                 const StartWatch& watch) {
    switch (action) {
        case RunAction::ReportFirstFrameLimit:
            std::fprintf(stderr, "session-client: no first frame from the loader within %lld ms: ending it\n",
                         static_cast<long long>(watch.firstFrameLimit.count()));
            return;
        case RunAction::ReportHangLimit:
            std::fprintf(stderr, "session-client: no WATCHDOG=1 from the loader for %lld ms: ending it\n",
                         static_cast<long long>(watch.hangLimit.count()));
            return;
        case RunAction::TellJudge: {
            // Unjudged, a loader taken for hung takes its session with it.
            const Step answer = watch.onChange           ? watch.onChange(before, run_.run)
                                : run_.run.limitPassed() ? Step::EndSession
                                                         : Step::GoOn;
            // The answer asks nothing more of the judge.
            step(Judged{answer}, now, watch);
            return;
        }
        // Its pid may be another process's once it has been reaped, which
        // the run may learn only after what the loader said before its end.
        case RunAction::AskLoaderToEnd:
            if (loaderExitCode_) return;
            kill(loader_, SIGTERM);
            if (isStopped(loader_)) kill(loader_, SIGCONT);
            return;
        case RunAction::KillLoader:
            if (!loaderExitCode_) kill(loader_, SIGKILL);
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

Failure SessionSupervisor::endAfterFailedWait(int error, const StartWatch& watch) {
    // The run says when what is left gets SIGKILL; the session's end is then
    // watched by polling, the signals being out of reach.
    step(WaitFailed{}, Clock::now(), watch);
    endSessionByPolling(run_.kill.at);
    return Failure{"wait for the signals the session takes", error};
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
            if (child == loader_) loaderExitCode_ = exitCodeOf(status);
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
