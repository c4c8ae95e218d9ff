// The run's life as one machine, stepped by hand through time: which limit
// applies, when the loader is taken for hung, how far each end goes and
// when SIGKILL follows SIGTERM.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session/RunMachine.h"
#include "session/guard/ReleaseDecision.h"

namespace {

using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;
using session::Cutoff;
using session::LoaderChoice;
using session::LoaderRun;
using session::Phase;
using session::Ruling;
using session::RunAction;
using session::RunEvent;
using session::RunLimits;
using session::RunState;
using session::Verdict;

// A release on trial pings from its first frame; a kept loader may be older than the watchdog.
const RunLimits trialLimits{30s, 20s, true, 5s};
// Differs from trialLimits only in the third value. With false, a first frame alone sets no hang
// deadline; the first ping after it does. Ready at 2s and a ping at 5s give 25s, while under
// trialLimits ready at 2s gives 22s by itself.
const RunLimits keptLimits{30s, 20s, false, 5s};
// A zero switches its limit off instead of making it pass at once: the rows with these limits
// expect no deadline, neither at the start nor after the first frame.
const RunLimits noLimits{0s, 0s, true, 5s};

// Each of these constants sets one flag and leaves the rest at their defaults. A single message
// may also carry several flags at once, which the judge then sees as one change.
const RunEvent ready = session::LoaderSaid{.ready = true};
const RunEvent box = session::LoaderSaid{.messageBox = true};
const RunEvent applicationStarted = session::LoaderSaid{.applicationStarted = true};
const RunEvent ping = session::LoaderSaid{.pinged = true};
// Carries no time of its own. The machine holds the time given to settleRun against the deadline
// it keeps, so the same event does nothing at 29999ms and passes the first-frame limit at 30s.
const RunEvent deadline = session::DeadlineCame{};
const RunEvent terminationRequest = session::TerminationRequested{};
const RunEvent waitFailed = session::WaitFailed{};
// The code is passed on as it is. The rows follow the shell's habit of 128 plus the signal number:
// 137 for a loader that was killed, 139 for a crash and 143 for one that was asked to end.
RunEvent ended(int code) {
    return session::LoaderReaped{code};
}
// Stands in a history for the judge's answer. It is needed only where play runs without a judge,
// and belongs after the event that raised the question, usually at the same time.
RunEvent judged(Ruling ruling) {
    return session::Judged{ruling};
}

constexpr auto FirstFrameReport = RunAction::ReportFirstFrameLimit;
constexpr auto HangReport = RunAction::ReportHangLimit;
// Marks one question to the judge in the expected actions. It is listed even when the answer is
// GoOn or no answer follows, so its count is the number of questions asked.
constexpr auto Tell = RunAction::TellJudge;
constexpr auto AskLoader = RunAction::AskLoaderToEnd;
constexpr auto AskSession = RunAction::AskSessionToEnd;
constexpr auto KillLoader = RunAction::KillLoader;
constexpr auto KillSession = RunAction::KillSession;

// An event at its time from the loader's start.
struct Timed {
    // Counted from the loader's start, not from the event before. Events may share a time, such as
    // a box at 3s and the ruling on it at 3s; they are settled in the order they are listed.
    ms at;
    RunEvent event;
};

// No deadline.
constexpr ms never{-1};

// The value itself does not matter, because play adds it and deadlineOf takes it off again. Lying
// 1000s away from the clock's zero, it makes a deadline left at a default time point show up as
// -1000000 ms instead of a plausible 0.
const auto loaderStarted = session::RunClock::time_point{} + 1000s;

// The state is the one after the last event only. What happened on the way shows in the actions,
// which is why the rows check both.
struct Played {
    RunState state;
    std::vector<RunAction> actions;  // of the whole history, in order
};

// Settles a run through `history` as the supervisor does. Without a judge,
// each TellJudge stays open: a history answers it with a Judged of its own.
Played play(const RunLimits& limits, const std::vector<Timed>& history, const session::RunJudge& judge = {}) {
    // With an empty history this started state is returned untouched, which is how the rows for a
    // run that has just started are checked.
    Played played{session::startRun(limits, loaderStarted), {}};
    // Nothing happens between events. A limit that runs out has no effect until the history holds
    // a deadline event at or after that time, so a row that wants a hang reported must list one.
    // Histories are written in time order, since nothing here sorts them.
    for (const auto& [at, event] : history)
        session::settleRun(played.state, event, loaderStarted + at, judge,
                           [&](RunAction action) { played.actions.push_back(action); });
    return played;
}

// Turns the machine's absolute deadline back into the scale of the histories, so a first frame at
// 2s with a 20s hang limit reads as 22000 ms. With no deadline set the result is -1 ms, a value no
// real deadline in the rows can have.
ms deadlineOf(const RunState& state) {
    // The time in a Moment counts only while its set flag is true, so the flag is tested before
    // the time is read.
    const session::Moment next = session::nextDeadline(state);
    return next.set ? std::chrono::duration_cast<ms>(next.at - loaderStarted) : never;
}

// The rows compare these names rather than the enum values, so that a failure prints words. A new
// phase therefore needs its own case here. The switch has no default, which lets a compiler that
// warns about unhandled enum values point to the gap.
const char* nameOf(Phase phase) {
    switch (phase) {
        case Phase::WaitingForFirstFrame:
            return "WaitingForFirstFrame";
        case Phase::Running:
            return "Running";
        case Phase::BehindBox:
            return "BehindBox";
        case Phase::Overdue:
            return "Overdue";
        case Phase::EndingLoader:
            return "EndingLoader";
        case Phase::LoaderEnded:
            return "LoaderEnded";
        case Phase::EndingSession:
            return "EndingSession";
    }
    return "?";
}

// Joins the actions in order, so comparing two of these strings checks order and repetition as
// well as content: "TellJudge TellJudge" differs from "TellJudge". No actions give an empty
// string. A new action needs its own case, or it leaves no name in the text.
std::string namesOf(const std::vector<RunAction>& actions) {
    std::string names;
    for (RunAction action : actions) {
        // The separator goes before every name but the first, so equal lists give equal text with
        // no trailing space.
        if (!names.empty()) names += " ";
        switch (action) {
            case RunAction::ReportFirstFrameLimit:
                names += "ReportFirstFrameLimit";
                break;
            case RunAction::ReportHangLimit:
                names += "ReportHangLimit";
                break;
            case RunAction::TellJudge:
                names += "TellJudge";
                break;
            case RunAction::AskLoaderToEnd:
                names += "AskLoaderToEnd";
                break;
            case RunAction::AskSessionToEnd:
                names += "AskSessionToEnd";
                break;
            case RunAction::KillLoader:
                names += "KillLoader";
                break;
            case RunAction::KillSession:
                names += "KillSession";
                break;
        }
    }
    return names;
}

// A history and where it leaves the run: its phase, everything done on the
// way, its next deadline from the loader's start, and why it was cut short.
struct Row {
    const char* what;
    RunLimits limits;
    std::vector<Timed> history;
    Phase phase;
    std::vector<RunAction> actions;
    // On the same scale as the times in the history; `never` where the machine should be waiting
    // without a limit.
    ms deadline;
    // Rows that leave this out still check it: they expect that nothing cut the run. That includes
    // sessions ended over a box, a crash or a failed wait, because only a passed limit or a
    // termination request sets a cutoff.
    Cutoff cutoff = Cutoff::None;
};

// All four checks are EXPECTs, so one broken row shows every mismatch at once and the rows after
// it still run. Each prints the row's text, the only hint to which row failed, so that text should
// be unique within its test.
void check(const Row& row, const Played& played) {
    EXPECT_STREQ(nameOf(played.state.phase), nameOf(row.phase)) << row.what;
    EXPECT_EQ(namesOf(played.actions), namesOf(row.actions)) << row.what;
    // Compared as plain counts of milliseconds so that a failure prints numbers; -1 stands for no
    // deadline.
    EXPECT_EQ(deadlineOf(played.state).count(), row.deadline.count()) << row.what;
    EXPECT_EQ(played.state.run.cutoff, row.cutoff) << row.what;
}

// Reaching a limit is enough to pass it: 29999ms changes nothing, 30s does. The run is then
// Overdue with no deadline of its own and rests there until a ruling comes. The report comes
// before the question to the judge. Under trialLimits the hang limit is the latest of first frame
// and later pings plus 20s: ready at 2s gives 22s, and a ping at 10s moves it to 30s. Word that
// the application started does not move it.
TEST(RunMachine, OnlyTheLimitOfTheRunsPhaseAppliesAndALimitPassedIsTakenForAHang) {
    const Row rows[] = {
        {"just started", trialLimits, {}, Phase::WaitingForFirstFrame, {}, 30s},
        {"a deadline before its time changes nothing",
         trialLimits,
         {{29999ms, deadline}},
         Phase::WaitingForFirstFrame,
         {},
         30s},
        {"no first frame by the limit",
         trialLimits,
         {{30s, deadline}},
         Phase::Overdue,
         {FirstFrameReport, Tell},
         never,
         Cutoff::FirstFrameLimitPassed},
        {"a ping before the first frame leaves the first-frame limit",
         trialLimits,
         {{1s, ping}},
         Phase::WaitingForFirstFrame,
         {},
         30s},
        {"the first frame: the hang limit counts from it",
         trialLimits,
         {{2s, ready}},
         Phase::Running,
         {Tell},
         22s},
        {"a first frame said twice is told once",
         trialLimits,
         {{2s, ready}, {3s, ready}},
         Phase::Running,
         {Tell},
         22s},
        {"each WATCHDOG=1 moves the hang limit, untold",
         trialLimits,
         {{2s, ready}, {10s, ping}},
         Phase::Running,
         {Tell},
         30s},
        {"a kept loader's hang limit waits for its first WATCHDOG=1",
         keptLimits,
         {{2s, ready}},
         Phase::Running,
         {Tell},
         never},
        {"a kept loader's hang limit from its first WATCHDOG=1",
         keptLimits,
         {{2s, ready}, {5s, ping}},
         Phase::Running,
         {Tell},
         25s},
        {"no WATCHDOG=1 for the hang limit",
         trialLimits,
         {{2s, ready}, {5s, ping}, {25s, deadline}},
         Phase::Overdue,
         {Tell, HangReport, Tell},
         never,
         Cutoff::HangLimitPassed},
        {"the application started is told, and the limit goes on",
         trialLimits,
         {{2s, ready}, {3s, applicationStarted}},
         Phase::Running,
         {Tell, Tell},
         22s},
        {"no limits", noLimits, {{2s, ready}}, Phase::Running, {Tell}, never},
        {"no limits, no first frame", noLimits, {}, Phase::WaitingForFirstFrame, {}, never},
    };
    // No judge is passed, so each row ends in the state before any ruling.
    for (const Row& row : rows) check(row, play(row.limits, row.history));
}

// A box or the loader's end clears the deadline, which is why a deadline event long afterwards, at
// 100s or 40s, finds nothing to pass. News behind a box is still put to the judge: a first frame
// at 4s adds a second question but starts no hang limit. An end reported a second time changes
// nothing and so raises no question.
TEST(RunMachine, ABoxOrTheLoadersEndStopsEveryLimit) {
    const Row rows[] = {
        {"a box before the first frame", trialLimits, {{3s, box}}, Phase::BehindBox, {Tell}, never},
        {"a box after the first frame",
         trialLimits,
         {{1s, ready}, {3s, box}},
         Phase::BehindBox,
         {Tell, Tell},
         never},
        {"behind a box, a late deadline changes nothing",
         trialLimits,
         {{3s, box}, {100s, deadline}},
         Phase::BehindBox,
         {Tell},
         never},
        {"a first frame behind the box brings no limit back",
         trialLimits,
         {{3s, box}, {4s, ready}},
         Phase::BehindBox,
         {Tell, Tell},
         never},
        {"the judge lets the box wait",
         trialLimits,
         {{3s, box}, {3s, judged(Ruling::GoOn)}},
         Phase::BehindBox,
         {Tell},
         never},
        {"the loader ends",
         trialLimits,
         {{1s, ready}, {5s, ended(0)}},
         Phase::LoaderEnded,
         {Tell, Tell},
         never},
        {"the loader ends before its first frame",
         trialLimits,
         {{5s, ended(2)}, {40s, deadline}},
         Phase::LoaderEnded,
         {Tell},
         never},
        {"an end reaped twice is told once",
         trialLimits,
         {{5s, ended(2)}, {6s, ended(2)}},
         Phase::LoaderEnded,
         {Tell},
         never},
    };
    for (const Row& row : rows) check(row, play(row.limits, row.history));
}

// The phase in which the ruling arrives decides between asking and killing. From Overdue the kill
// follows at once and leaves no deadline. From any other phase shown here the end is asked for,
// and the SIGKILL is due 5s after the ruling: for a box at 3s, a deadline event at 7999ms does
// nothing and one at 8s kills.
TEST(RunMachine, AHungLoaderIsKilledAtOnceAndAnyOtherIsAskedFirst) {
    // Rulings may widen but not repeat. EndLoader given again at 4s keeps the deadline of 8s,
    // while EndSession at 4s asks the whole session and starts a fresh grace period to 9s. Once
    // the loader has ended, EndLoader does nothing, but EndSession still works, since other
    // processes of the session may remain.
    const Row rows[] = {
        // A deaf loader is not asked twice: every second counts against the panel.
        {"no first frame, the session ended",
         trialLimits,
         {{30s, deadline}, {30s, judged(Ruling::EndSession)}},
         Phase::EndingSession,
         {FirstFrameReport, Tell, KillSession},
         never,
         Cutoff::FirstFrameLimitPassed},
        {"a hang after the application started, the loader ended",
         trialLimits,
         {{1s, ready}, {2s, applicationStarted}, {22s, deadline}, {22s, judged(Ruling::EndLoader)}},
         Phase::EndingLoader,
         {Tell, Tell, HangReport, Tell, KillLoader},
         never,
         Cutoff::HangLimitPassed},
        {"the killed loader's end",
         trialLimits,
         {{1s, ready},
          {2s, applicationStarted},
          {22s, deadline},
          {22s, judged(Ruling::EndLoader)},
          {22s, ended(137)}},
         Phase::LoaderEnded,
         {Tell, Tell, HangReport, Tell, KillLoader, Tell},
         never,
         Cutoff::HangLimitPassed},
        {"a box's session asked to end, then killed after the grace period",
         trialLimits,
         {{3s, box}, {3s, judged(Ruling::EndSession)}, {7999ms, deadline}, {8s, deadline}},
         Phase::EndingSession,
         {Tell, AskSession, KillSession},
         never},
        {"a box's session asked to end",
         trialLimits,
         {{3s, box}, {3s, judged(Ruling::EndSession)}},
         Phase::EndingSession,
         {Tell, AskSession},
         8s},
        {"a box after the application: the loader asked to end",
         trialLimits,
         {{1s, ready}, {2s, applicationStarted}, {3s, box}, {3s, judged(Ruling::EndLoader)}},
         Phase::EndingLoader,
         {Tell, Tell, Tell, AskLoader},
         8s},
        {"the loader asked to end, killed after the grace period",
         trialLimits,
         {{1s, ready}, {2s, applicationStarted}, {3s, box}, {3s, judged(Ruling::EndLoader)}, {8s, deadline}},
         Phase::EndingLoader,
         {Tell, Tell, Tell, AskLoader, KillLoader},
         never},
        {"the loader asked to end ends: no SIGKILL for it",
         trialLimits,
         {{1s, ready},
          {2s, applicationStarted},
          {3s, box},
          {3s, judged(Ruling::EndLoader)},
          {4s, ended(143)}},
         Phase::LoaderEnded,
         {Tell, Tell, Tell, AskLoader, Tell},
         never},
        {"the loader asked to end is not asked again",
         trialLimits,
         {{2s, applicationStarted},
          {3s, box},
          {3s, judged(Ruling::EndLoader)},
          {4s, ready},
          {4s, judged(Ruling::EndLoader)}},
         Phase::EndingLoader,
         {Tell, Tell, AskLoader, Tell},
         8s},
        {"the whole session after the loader alone",
         trialLimits,
         {{2s, applicationStarted},
          {3s, box},
          {3s, judged(Ruling::EndLoader)},
          {4s, judged(Ruling::EndSession)}},
         Phase::EndingSession,
         {Tell, Tell, AskLoader, AskSession},
         9s},
        // Making room for the kept loader, after a trial that crashed.
        {"an ended loader's session asked to end",
         trialLimits,
         {{1s, ended(139)}, {1s, judged(Ruling::EndSession)}},
         Phase::EndingSession,
         {Tell, AskSession},
         6s},
        {"an ended loader is not ended again",
         trialLimits,
         {{1s, ended(1)}, {1s, judged(Ruling::EndLoader)}},
         Phase::LoaderEnded,
         {Tell},
         never},
        {"the session ends once",
         trialLimits,
         {{3s, box}, {3s, judged(Ruling::EndSession)}, {4s, ended(143)}, {4s, judged(Ruling::EndSession)}},
         Phase::EndingSession,
         {Tell, AskSession, Tell},
         8s},
    };
    for (const Row& row : rows) check(row, play(row.limits, row.history));
}

// The request needs no ruling and adds no question: at 10s it asks the session to end and sets the
// SIGKILL for 15s. A second request at 12s must not push that back, and the loader's own end must
// not clear it. A loader already killed for a hang does not stand in for the session, so a request
// at 23s still asks the session and sets 28s.
TEST(RunMachine, ATerminationRequestEndsTheWholeSessionOnceWithItsGracePeriod) {
    // The cutoff keeps the first cause. In the hung loader's row the request comes second, so
    // HangLimitPassed stays.
    const Row rows[] = {
        {"while it runs",
         trialLimits,
         {{1s, ready}, {10s, terminationRequest}},
         Phase::EndingSession,
         {Tell, AskSession},
         15s,
         Cutoff::TerminationRequested},
        {"then the grace period",
         trialLimits,
         {{1s, ready}, {10s, terminationRequest}, {15s, deadline}},
         Phase::EndingSession,
         {Tell, AskSession, KillSession},
         never,
         Cutoff::TerminationRequested},
        {"a second request",
         trialLimits,
         {{10s, terminationRequest}, {12s, terminationRequest}},
         Phase::EndingSession,
         {AskSession},
         15s,
         Cutoff::TerminationRequested},
        {"the loader's end meanwhile keeps the SIGKILL for the rest",
         trialLimits,
         {{1s, terminationRequest}, {2s, ended(143)}},
         Phase::EndingSession,
         {AskSession, Tell},
         6s,
         Cutoff::TerminationRequested},
        {"after the loader's end",
         trialLimits,
         {{1s, ended(0)}, {2s, terminationRequest}},
         Phase::EndingSession,
         {Tell, AskSession},
         7s,
         Cutoff::TerminationRequested},
        {"while a hung loader is killed: the hang stays its cut",
         trialLimits,
         {{1s, ready},
          {2s, applicationStarted},
          {22s, deadline},
          {22s, judged(Ruling::EndLoader)},
          {23s, terminationRequest}},
         Phase::EndingSession,
         {Tell, Tell, HangReport, Tell, KillLoader, AskSession},
         28s,
         Cutoff::HangLimitPassed},
        {"behind a box",
         trialLimits,
         {{3s, box}, {60s, terminationRequest}},
         Phase::EndingSession,
         {Tell, AskSession},
         65s,
         Cutoff::TerminationRequested},
    };
    for (const Row& row : rows) check(row, play(row.limits, row.history));
}

// The request has a flag of its own because the cutoff names only the first cause. Without the
// flag, a request that comes after a hang would leave no trace in the run.
TEST(RunMachine, ATerminationRequestIsKeptWhateverCutTheRunFirst) {
    // The second history is the telling one: the hang limit from the first frame at 1s is 21s, so
    // the deadline event at 22s cuts the run, and the request at 23s finds the cutoff already
    // taken.
    const std::vector<Timed> histories[] = {
        {{1s, ready}, {10s, terminationRequest}},
        {{1s, ready}, {22s, deadline}, {22s, judged(Ruling::EndSession)}, {23s, terminationRequest}},
        {{3s, box}, {60s, terminationRequest}},
    };
    for (const auto& history : histories)
        EXPECT_TRUE(play(trialLimits, history).state.run.terminationRequested);
    // The counterpart: a run cut by its hang limit alone must not look as if somebody had asked
    // for its end.
    EXPECT_FALSE(play(trialLimits, {{1s, ready}, {22s, deadline}}).state.run.terminationRequested);
}

// Handled like a request, but the cutoff stays as it was. A failure at 2s sets the SIGKILL for 7s,
// and one during a running grace period leaves that at 6s. Where the session was already killed
// there is no deadline left to wait for, so the moment of the failure, 31s, becomes the deadline
// and no further action is taken.
TEST(RunMachine, AWaitThatFailsEndsTheSessionAsARequestWouldOrAtOnceWhereTheGracePeriodIsOver) {
    const Row rows[] = {
        {"while it runs",
         trialLimits,
         {{1s, ready}, {2s, waitFailed}},
         Phase::EndingSession,
         {Tell, AskSession},
         7s},
        {"while the session ends: its SIGKILL stays",
         trialLimits,
         {{1s, terminationRequest}, {3s, waitFailed}},
         Phase::EndingSession,
         {AskSession},
         6s,
         Cutoff::TerminationRequested},
        {"once the session was killed: at once",
         trialLimits,
         {{30s, deadline}, {30s, judged(Ruling::EndSession)}, {31s, waitFailed}},
         Phase::EndingSession,
         {FirstFrameReport, Tell, KillSession},
         31s,
         Cutoff::FirstFrameLimitPassed},
        {"while the loader alone ends",
         trialLimits,
         {{2s, applicationStarted}, {3s, box}, {3s, judged(Ruling::EndLoader)}, {4s, waitFailed}},
         Phase::EndingSession,
         {Tell, Tell, AskLoader, AskSession},
         9s},
    };
    for (const Row& row : rows) check(row, play(row.limits, row.history));
}

// What changed from `before` to `now`, as the judge can tell it.
std::string changesOf(const LoaderRun& before, const LoaderRun& now) {
    // Gathers the differences in a fixed order, so several changes in one message give one
    // predictable text, such as "first frame, application started".
    std::vector<std::string> changes;
    if (now.firstFrame != before.firstFrame) changes.push_back("first frame");
    if (now.applicationStarted != before.applicationStarted) changes.push_back("application started");
    if (now.messageBox != before.messageBox) changes.push_back("box");
    // Only the two limits get names of their own. Any other change of the cutoff reads as
    // "cutoff", which no row expects, so a question raised by a termination request would fail the
    // comparison.
    if (now.cutoff != before.cutoff)
        changes.push_back(now.cutoff == Cutoff::FirstFrameLimitPassed ? "first-frame limit"
                          : now.cutoff == Cutoff::HangLimitPassed     ? "hang limit"
                                                                      : "cutoff");
    // The exit code is optional, so going from no code to 0 counts as a change and a normal end
    // reads "ended 0". The -1 would appear only if a code were taken away again.
    if (now.exitCode != before.exitCode)
        changes.push_back("ended " + std::to_string(now.exitCode.value_or(-1)));
    std::string text;
    for (const auto& change : changes) text += (text.empty() ? "" : ", ") + change;
    // A question without one of these changes reads "nothing". No row expects that, so a needless
    // question, for example after a ping, fails the test.
    return text.empty() ? "nothing" : text;
}

// The judge is given the run as it was just before the event, not as it was at the last question.
// The termination row shows the difference: the request at 5s sets the cutoff without a question,
// and the question about the end at 6s reports only "ended 143", not the cutoff as well.
TEST(RunMachine, TheJudgeIsAskedOncePerChangeAndSeesTheRunBeforeIt) {
    struct Questions {
        const char* what;
        std::vector<Timed> history;
        std::vector<std::string> asked;  // what each question saw change, in order
    };
    const Questions rows[] = {
        {"the whole job",
         {{1s, ready}, {2s, applicationStarted}, {2500ms, ping}, {3s, ended(0)}},
         {"first frame", "application started", "ended 0"}},
        {"words that come together are one question",
         {{1s, session::LoaderSaid{.ready = true, .applicationStarted = true, .pinged = true}}},
         {"first frame, application started"}},
        {"a first frame said twice, and pings", {{1s, ready}, {2s, ready}, {3s, ping}}, {"first frame"}},
        {"a hang, then the killed loader's end",
         {{1s, ready}, {21s, deadline}, {21s, ended(137)}},
         {"first frame", "hang limit", "ended 137"}},
        {"no first frame", {{30s, deadline}}, {"first-frame limit"}},
        {"a box, then the end", {{3s, box}, {9s, ended(3)}}, {"box", "ended 3"}},
        // The request ends the session with no question; the end it brings is one.
        {"a termination request",
         {{1s, ready}, {5s, terminationRequest}, {6s, ended(143)}},
         {"first frame", "ended 143"}},
    };
    for (const Questions& row : rows) {
        std::vector<std::string> asked;
        // Answering GoOn keeps the machine from ending anything itself, so the later events of a
        // history still reach it and their questions can be counted. The answer is needed within
        // the call, as the judge returns its ruling directly.
        const session::RunJudge judge = [&](const LoaderRun& before, const LoaderRun& now) {
            asked.push_back(changesOf(before, now));
            return Ruling::GoOn;
        };
        // The final state and the actions are dropped here; the questions recorded through the
        // judge are the whole result.
        play(trialLimits, row.history, judge);
        EXPECT_EQ(asked, row.asked) << row.what;
    }
}

// The machine with the guard's rules ruling for the judge, as StartJudge does.
struct GuardedRow {
    // Replaces the text of the inner row, which is left empty in the table.
    const char* what;
    LoaderChoice choice;
    // Handed to the guard's rules together with the choice. It decides the first release's case: a
    // candidate's box at 3s ends the session when a kept loader exists, and waits when there is
    // none to fall back on.
    bool keptExists;
    Row row;
};

// Here the ruling is given inside the same event, so the histories hold no Judged: a single
// deadline event at 30s yields the report, the question and the kill. For a candidate with a kept
// loader behind it, the started application makes the difference. A hang at 21s before it kills
// the session, after it only the loader; a crash before it ends the session, after it the session
// is left alone.
TEST(RunMachine, WithTheGuardsRulesATrialInTroubleTakesItsSessionOnlyBeforeItStartedTheApplication) {
    constexpr auto Candidate = LoaderChoice::Candidate;
    constexpr auto RolledBack = LoaderChoice::RolledBack;
    constexpr auto Steady = LoaderChoice::Steady;
    const GuardedRow rows[] = {
        {"no first frame",
         Candidate,
         true,
         {"",
          trialLimits,
          {{30s, deadline}},
          Phase::EndingSession,
          {FirstFrameReport, Tell, KillSession},
          never,
          Cutoff::FirstFrameLimitPassed}},
        {"a hang before the application",
         Candidate,
         true,
         {"",
          trialLimits,
          {{1s, ready}, {21s, deadline}},
          Phase::EndingSession,
          {Tell, HangReport, Tell, KillSession},
          never,
          Cutoff::HangLimitPassed}},
        {"a hang after the application",
         Candidate,
         true,
         {"",
          trialLimits,
          {{1s, ready}, {2s, applicationStarted}, {21s, deadline}},
          Phase::EndingLoader,
          {Tell, Tell, HangReport, Tell, KillLoader},
          never,
          Cutoff::HangLimitPassed}},
        {"a box before the application",
         Candidate,
         true,
         {"", trialLimits, {{3s, box}}, Phase::EndingSession, {Tell, AskSession}, 8s}},
        {"a box after the application",
         Candidate,
         true,
         {"",
          trialLimits,
          {{1s, ready}, {2s, applicationStarted}, {3s, box}},
          Phase::EndingLoader,
          {Tell, Tell, Tell, AskLoader},
          8s}},
        {"the first release's box waits",
         Candidate,
         false,
         {"", trialLimits, {{3s, box}}, Phase::BehindBox, {Tell}, never}},
        {"the kept loader's box waits",
         RolledBack,
         true,
         {"", keptLimits, {{3s, box}}, Phase::BehindBox, {Tell}, never}},
        {"a crash before the application makes room for the kept loader",
         Candidate,
         true,
         {"",
          trialLimits,
          {{1s, ready}, {2s, ended(139)}},
          Phase::EndingSession,
          {Tell, Tell, AskSession},
          7s}},
        {"a crash after the application leaves it running",
         Candidate,
         true,
         {"",
          trialLimits,
          {{1s, ready}, {2s, applicationStarted}, {3s, ended(139)}},
          Phase::LoaderEnded,
          {Tell, Tell, Tell},
          never}},
        {"the whole job",
         Candidate,
         true,
         {"",
          trialLimits,
          {{1s, ready}, {2s, applicationStarted}, {3s, ended(0)}},
          Phase::LoaderEnded,
          {Tell, Tell, Tell},
          never}},
        {"a stop during a trial",
         Candidate,
         true,
         {"",
          trialLimits,
          {{1s, ready}, {5s, terminationRequest}, {6s, ended(143)}},
          Phase::EndingSession,
          {Tell, AskSession, Tell},
          10s,
          Cutoff::TerminationRequested}},
        {"a kept loader that stops answering",
         Steady,
         true,
         {"",
          keptLimits,
          {{1s, ready}, {2s, ping}, {22s, deadline}},
          Phase::EndingSession,
          {Tell, HangReport, Tell, KillSession},
          never,
          Cutoff::HangLimitPassed}},
        {"an old kept loader that never pings is never taken for hung",
         Steady,
         true,
         {"", keptLimits, {{1s, ready}, {600s, deadline}}, Phase::Running, {Tell}, never}},
    };
    for (const GuardedRow& guarded : rows) {
        // The table is const, so a copy takes the text that check prints with each failure.
        Row row = guarded.row;
        row.what = guarded.what;
        // StartJudge acts on a verdict in the question that first reaches it.
        int verdictsReached = 0;
        // The rules see only the run after the change; the run before it serves to notice the step
        // from an open verdict to a settled one. Later questions about a settled run, such as the
        // end that follows a kill, are not counted again.
        const auto judge = [&](const LoaderRun& before, const LoaderRun& run) {
            if (session::judgeRun(before) == Verdict::Open && session::judgeRun(run) != Verdict::Open)
                ++verdictsReached;
            return session::rulingFor(guarded.choice, run, guarded.keptExists);
        };
        // The judge holds references to the counter and to the current row. Both outlive this
        // call, and play keeps nothing of the judge after it returns.
        const Played played = play(row.limits, row.history, judge);
        check(row, played);
        // A run whose final verdict is still open must have counted no step, and any other exactly
        // one. This catches a verdict settled by a change that raised no question, where the count
        // would stay 0, and one that opened again and was settled twice.
        EXPECT_EQ(verdictsReached, session::judgeRun(played.state.run) == Verdict::Open ? 0 : 1)
            << "verdicts reached: " << row.what;
    }
}

}  // namespace
