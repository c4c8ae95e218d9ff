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

// A time to wake up at, if any. A flag and a time rather than a
// std::optional time, for armhf's GCC 12 (see SessionSupervisor::Kill).
struct WakeUp {
    bool set = false;
    Clock::time_point at{};
};

WakeUp earliest(WakeUp a, WakeUp b) {
    if (!a.set) return b;
    if (!b.set) return a;
    return a.at <= b.at ? a : b;
}

// The next of `signals`, or -1 with errno EAGAIN once `wakeUp` has come.
int waitForSignal(const sigset_t& signals, siginfo_t& info, WakeUp wakeUp, Clock::time_point now) {
    if (!wakeUp.set) return sigwaitinfo(&signals, &info);
    const timespec timeout = toTimespec(std::max(wakeUp.at - now, Clock::duration::zero()));
    return sigtimedwait(&signals, &info, &timeout);
}

// What the loader has said so far, and the one limit that applies to it
// now: its first frame while none came, then its next WATCHDOG=1 once the
// watchdog runs. No limit applies behind an error box, which waits for a
// hand however long, nor once it has ended or is taken for hung.
class LoaderWatch {
public:
    LoaderWatch(const StartWatch& watch, Clock::time_point started)
        : watch_(watch), started_(started), lastSign_(started) {}

    // Takes the loader's words into `run`; whether it changed.
    bool take(pid_t loader, LoaderRun& run, Clock::time_point now) {
        if (watch_.notifications == nullptr) return false;
        const auto notice = watch_.notifications->take(loader);
        const LoaderRun before = run;
        if (notice.ready && !run.firstFrame) {
            run.firstFrame = true;
            lastSign_ = now;
        }
        if (notice.pings > 0) {
            pinged_ = true;
            lastSign_ = now;
        }
        run.messageBox = run.messageBox || notice.messageBox;
        run.applicationStarted = run.applicationStarted || notice.applicationStarted;
        return before.firstFrame != run.firstFrame || before.messageBox != run.messageBox ||
               before.applicationStarted != run.applicationStarted;
    }

    WakeUp deadline(const LoaderRun& run) const {
        if (watch_.notifications == nullptr || run.exitCode || run.messageBox || run.cutoff != Cutoff::None)
            return {};
        if (!run.firstFrame)
            return watch_.firstFrameLimit.count() > 0 ? WakeUp{true, started_ + watch_.firstFrameLimit}
                                                      : WakeUp{};
        const bool watchdogRuns = watch_.watchdogFromFirstFrame || pinged_;
        if (!watchdogRuns || watch_.hangLimit.count() == 0) return {};
        return WakeUp{true, lastSign_ + watch_.hangLimit};
    }

    // Marks the loader as hung when its limit has passed; whether it did.
    bool overdue(LoaderRun& run, Clock::time_point now) const {
        const WakeUp limit = deadline(run);
        if (!limit.set || now < limit.at) return false;
        run.cutoff = run.firstFrame ? Cutoff::HangLimitPassed : Cutoff::FirstFrameLimitPassed;
        if (run.firstFrame)
            std::fprintf(stderr, "session-client: no WATCHDOG=1 from the loader for %lld ms: ending it\n",
                         static_cast<long long>(watch_.hangLimit.count()));
        else
            std::fprintf(stderr, "session-client: no first frame from the loader within %lld ms: ending it\n",
                         static_cast<long long>(watch_.firstFrameLimit.count()));
        return true;
    }

private:
    const StartWatch& watch_;
    Clock::time_point started_;
    Clock::time_point lastSign_;  // the first frame or the last WATCHDOG=1
    bool pinged_ = false;
};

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
    ending_ = {};
    LoaderRun run;
    bool terminationRequested = false;
    LoaderWatch watching(watch, Clock::now());
    for (;;) {
        const bool anyoneLeft = reapEndedChildren();
        const auto now = Clock::now();
        const bool watched = !ending_.loader && !ending_.session;
        bool changed = watching.take(loader_, run, now);
        if (loaderExitCode_ && !run.exitCode) {
            run.exitCode = loaderExitCode_;
            changed = true;
        }
        const bool overdue = watched && watching.overdue(run, now);
        if (changed || overdue) {
            const Step step = watch.onChange ? watch.onChange(run) : overdue ? Step::EndSession : Step::GoOn;
            carryOut(step, run.limitPassed());
        }
        if (!anyoneLeft) break;
        if (ending_.kill.due && now >= ending_.kill.at) {
            killWhatIsLeft();
            continue;
        }
        // Only the limits that still apply wake the wait: a passed one would
        // make the wait return at once, again and again.
        const bool stillWatched = !ending_.loader && !ending_.session;
        WakeUp wakeUp = stillWatched ? watching.deadline(run) : WakeUp{};
        if (ending_.kill.due) wakeUp = earliest(wakeUp, WakeUp{true, ending_.kill.at});
        siginfo_t info;
        const int signal = waitForSignal(handledSignals_, info, wakeUp, now);
        // EAGAIN: a deadline has come; EINTR: a stop and continue.
        if (signal < 0 && errno != EAGAIN && errno != EINTR) return endAfterFailedWait(errno);
        if (signal > 0 && isTerminationRequest(signal) && !terminationRequested) {
            terminationRequested = true;
            if (run.cutoff == Cutoff::None) run.cutoff = Cutoff::TerminationRequested;
            carryOut(Step::EndSession, false);
        }
    }
    return SessionEnd{loaderExitCode_.value_or(1), run};
}

Failure SessionSupervisor::endAfterFailedWait(int error) {
    // Left alone, the session would miss its stop and its end: it ends now,
    // as a termination request ends it, or at once where the grace period
    // is already over.
    if (!ending_.session) {
        signalDescendants(SIGTERM);
        continueStoppedDescendants();
    }
    const bool killDue = ending_.kill.due && ending_.kill.wholeSession;
    endSessionByPolling(!ending_.session ? Clock::now() + gracePeriod
                        : killDue        ? ending_.kill.at
                                         : Clock::now());
    return Failure{"wait for the signals the session takes", error};
}

void SessionSupervisor::killWhatIsLeft() {
    ending_.kill.due = false;
    if (ending_.kill.wholeSession) killRemainingDescendants();
    // Its pid may be another process's once it has been reaped.
    if (!ending_.kill.wholeSession && !loaderExitCode_) kill(loader_, SIGKILL);
}

void SessionSupervisor::carryOut(Step step, bool deaf) {
    if (step == Step::GoOn || ending_.session) return;
    const auto killAt = Clock::now() + gracePeriod;
    if (step == Step::EndSession) {
        ending_.session = ending_.loader = true;
        if (deaf) {
            // A loader that shows nothing is not asked twice: it has started
            // no application yet, and every second counts against the panel.
            ending_.kill.due = false;
            killRemainingDescendants();
            return;
        }
        signalDescendants(SIGTERM);
        continueStoppedDescendants();
        ending_.kill = Kill{true, true, killAt};
        return;
    }
    // Its pid may be another process's once it has been reaped.
    if (ending_.loader || loaderExitCode_) return;
    ending_.loader = true;
    if (deaf) {
        kill(loader_, SIGKILL);
        return;
    }
    kill(loader_, SIGTERM);
    if (isStopped(loader_)) kill(loader_, SIGCONT);
    ending_.kill = Kill{true, false, killAt};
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
