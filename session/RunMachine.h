// The life of one run of the loader, as one machine. The supervisor gathers
// what happens (the loader's words and its end, a deadline, a termination
// request, the judge's answer) and carries out what the machine answers
// (signals to the loader or to the whole session, a question to the judge),
// while the machine alone decides: which limit applies, when the loader is
// taken for hung, how far an end goes and when SIGKILL follows SIGTERM.
// Pure: no clock, no process, no file. The time comes with each event, so
// every rule can be tried at any moment without waiting for it.
#pragma once

#include <chrono>
#include <functional>
#include <variant>
#include <vector>

#include "LoaderRun.h"

namespace session {

using RunClock = std::chrono::steady_clock;

// A time, or none. A flag and a time rather than a std::optional time: GCC
// 12 for 32-bit ARM (armhf) takes the optional's value for maybe
// uninitialized at -O2.
struct Moment {
    bool set = false;
    RunClock::time_point at{};
};

// The limits on one run, fixed at its start.
struct RunLimits {
    // No READY=1 within it: the loader is taken for hung. Zero: no limit.
    std::chrono::milliseconds firstFrame{0};
    // After READY=1, no WATCHDOG=1 for this long: the loader is taken for
    // hung. Zero: no limit.
    std::chrono::milliseconds hang{0};
    // The hang limit counts from the first frame; otherwise only from the
    // loader's first WATCHDOG=1, as a loader built before the watchdog never
    // sends one.
    bool watchdogFromFirstFrame = false;
    // Between a SIGTERM and the SIGKILL for what still runs. Below
    // systemd's stop time-out for the unit, so that the helper, not
    // systemd, has the last word on its session.
    std::chrono::milliseconds gracePeriod{std::chrono::seconds(5)};
};

enum class Phase {
    WaitingForFirstFrame,  // the first-frame limit applies
    Running,               // the first frame is on the panel; the hang limit applies once the watchdog runs
    BehindBox,             // an error box waits for a hand, however long: no limit applies
    Overdue,               // a limit passed: the judge says how much of the session ends with the loader
    EndingLoader,          // the loader has been asked to end, or killed; the application goes on
    LoaderEnded,           // the loader has ended; the session lasts while anything it started runs
    EndingSession,         // every descendant has been asked to end, or killed
};

struct RunState {
    Phase phase = Phase::WaitingForFirstFrame;
    LoaderRun run;  // what the judge is told, and what the session's end reports
    RunLimits limits;
    RunClock::time_point started{};
    RunClock::time_point lastSign{};  // the first frame or the last WATCHDOG=1
    bool pinged = false;              // a WATCHDOG=1 came: the loader's watchdog runs
    Moment kill;                      // the SIGKILL that follows the SIGTERM of an end
};

// The run of a loader started `now`.
RunState startRun(const RunLimits& limits, RunClock::time_point now);

// What can happen to a run.
struct LoaderSaid {                   // datagrams from the loader itself
    bool ready = false;               // READY=1
    bool messageBox = false;          // KT7_MESSAGE_BOX=1
    bool applicationStarted = false;  // KT7_APPLICATION_STARTED=1
    bool pinged = false;              // WATCHDOG=1, once or more
};
struct LoaderReaped {  // its end, as waitpid gave it
    int exitCode = 0;  // 128 + signal when it was killed
};
struct DeadlineCame {};          // the time nextDeadline named has come
struct TerminationRequested {};  // SIGTERM, SIGHUP or SIGINT to the helper
struct Judged {                  // the judge's answer to TellJudge
    Ruling ruling = Ruling::GoOn;
};
struct WaitFailed {};  // the helper can no longer wait for its signals
using RunEvent =
    std::variant<LoaderSaid, LoaderReaped, DeadlineCame, TerminationRequested, Judged, WaitFailed>;

enum class RunAction {
    ReportFirstFrameLimit,  // one line: no first frame within the limit, the loader is ended
    ReportHangLimit,        // one line: no WATCHDOG=1 for the limit, the loader is ended
    TellJudge,              // the run changed: the judge is asked, and its ruling stepped (settleRun)
    AskLoaderToEnd,         // SIGTERM to the loader, and SIGCONT when a stop signal holds it
    AskSessionToEnd,        // SIGTERM to every descendant, and SIGCONT to the stopped ones
    KillLoader,             // SIGKILL to the loader
    KillSession,            // SIGKILL to every descendant, until none is left running
};

struct RunStep {
    RunState state;
    std::vector<RunAction> actions;  // in the order they are carried out
};

// The run after `event`, which happened `now`, and what is to be done about it.
RunStep stepRun(RunState state, const RunEvent& event, RunClock::time_point now);

// The judge of a run: its ruling on the run as it is `now`, which was
// `before` until the event that made the machine ask. One event, at most
// one question: a judge that acts when the run first reaches a verdict
// acts once.
using RunJudge = std::function<Ruling(const LoaderRun& before, const LoaderRun& now)>;

// Steps `state` with `event`, which happened `now`, and hands each action to
// `carryOut` in order, with `state` already the run after the step. A
// TellJudge, handed over too, is answered at once: `judge`'s ruling is
// stepped in turn and its actions carried out before the event's next.
// Without a judge the question stays open. The one loop of judge and
// machine: the supervisor runs it on the device, the tables in the tests.
void settleRun(RunState& state, const RunEvent& event, RunClock::time_point now, const RunJudge& judge,
               const std::function<void(RunAction)>& carryOut);

// When the run next needs a DeadlineCame, if ever: the limit that applies
// in its phase, or the SIGKILL of an end under way. Once its DeadlineCame
// has been stepped, a deadline is gone, so a passed one never wakes the wait
// again and again.
Moment nextDeadline(const RunState& state);

}  // namespace session
