/*
 * Turns the events of one loader run into a new state and a list of actions, with no effects of
 * its own. settleRun hands an event to stepRun, whose Transition edits the state and queues
 * actions; these are carried out in order, and a TellJudge feeds the judge's ruling back in as one
 * more event. Apart from the SIGKILL time, no deadline is stored: nextDeadline derives it from the
 * phase and the recorded times, so changing the phase is enough to drop or swap a limit.
 */
#include "RunMachine.h"

namespace session {

namespace {

// One event's effect on the run, collecting what is to be done.
struct Transition {
    RunState& state;
    std::vector<RunAction>& actions;
    RunClock::time_point now;

    void operator()(const LoaderSaid& said) {
        LoaderRun& run = state.run;
        const LoaderRun before = run;
        if (said.ready && !run.firstFrame) {
            run.firstFrame = true;
            state.lastSign = now;
            // In any other phase, behind a box or during an end, the frame is recorded but brings
            // no hang limit back.
            if (state.phase == Phase::WaitingForFirstFrame) state.phase = Phase::Running;
        }
        if (said.pinged) {
            state.pinged = true;
            state.lastSign = now;
        }
        if (said.messageBox && !run.messageBox) {
            run.messageBox = true;
            // Comes after the READY=1 step, so a frame and a box reported together leave the run
            // behind the box, with no limit.
            if (state.phase == Phase::WaitingForFirstFrame || state.phase == Phase::Running)
                state.phase = Phase::BehindBox;
        }
        run.applicationStarted = run.applicationStarted || said.applicationStarted;
        // A ping alone changes nothing the judge weighs.
        if (before.firstFrame != run.firstFrame || before.messageBox != run.messageBox ||
            before.applicationStarted != run.applicationStarted)
            actions.push_back(RunAction::TellJudge);
    }

    void operator()(const LoaderReaped& ended) {
        if (state.run.exitCode) return;
        state.run.exitCode = ended.exitCode;
        // The session's end goes on for what the loader started; a SIGKILL
        // meant for the loader alone has nobody left to reach.
        if (state.phase != Phase::EndingSession) {
            state.phase = Phase::LoaderEnded;
            state.kill = {};
        }
        actions.push_back(RunAction::TellJudge);
    }

    void operator()(const DeadlineCame&) {
        const Moment due = nextDeadline(state);
        // A wake-up may be early or out of date. With a hang limit of 10 s and a ping at 12 s, one
        // meant for 20 s finds the deadline at 22 s and does nothing.
        if (!due.set || now < due.at) return;
        switch (state.phase) {
            case Phase::WaitingForFirstFrame:
                return overdue(Cutoff::FirstFrameLimitPassed, RunAction::ReportFirstFrameLimit);
            case Phase::Running:
                return overdue(Cutoff::HangLimitPassed, RunAction::ReportHangLimit);
            case Phase::EndingLoader:
                state.kill = {};
                actions.push_back(RunAction::KillLoader);
                return;
            case Phase::EndingSession:
                state.kill = {};
                actions.push_back(RunAction::KillSession);
                return;
            case Phase::BehindBox:
            case Phase::Overdue:
            case Phase::LoaderEnded:
                return;
        }
    }

    void operator()(const TerminationRequested&) {
        state.run.terminationRequested = true;
        // The first cause stands: a run already cut off for a passed limit keeps that cause.
        if (state.run.cutoff == Cutoff::None) state.run.cutoff = Cutoff::TerminationRequested;
        if (state.phase != Phase::EndingSession) endSession(false);
    }

    void operator()(const Judged& judged) {
        // A loader taken for hung is not asked: it would not hear, and every
        // second counts against the panel.
        const bool deaf = state.run.limitPassed();
        switch (judged.ruling) {
            case Ruling::GoOn:
                return;
            case Ruling::EndSession:
                // This may widen a loader's end into a session's end, but an end of the session
                // under way is not restarted, as that would push its SIGKILL back.
                if (state.phase != Phase::EndingSession) endSession(deaf);
                return;
            case Ruling::EndLoader:
                if (state.phase == Phase::EndingLoader || state.phase == Phase::EndingSession ||
                    state.run.exitCode)
                    return;
                state.phase = Phase::EndingLoader;
                askOrKill(deaf, RunAction::AskLoaderToEnd, RunAction::KillLoader);
                return;
        }
    }

    // Once KillSession has been issued, kill is unset; setting it to now makes the next
    // DeadlineCame issue it again.
    void operator()(const WaitFailed&) {
        // Left alone, the session would miss its stop and its end: it ends
        // now, as a termination request ends it, or at once where the grace
        // period is already over.
        if (state.phase != Phase::EndingSession)
            endSession(false);
        else if (!state.kill.set)
            state.kill = Moment{true, now};
    }

    // Overdue has no deadline, so a limit fires once, and the report goes out before any signal
    // the ruling leads to.
    void overdue(Cutoff cutoff, RunAction report) {
        state.run.cutoff = cutoff;
        state.phase = Phase::Overdue;
        actions.push_back(report);
        actions.push_back(RunAction::TellJudge);
    }

    void endSession(bool deaf) {
        state.phase = Phase::EndingSession;
        askOrKill(deaf, RunAction::AskSessionToEnd, RunAction::KillSession);
    }

    // Asked at 20 s with a grace period of 5 s, the SIGKILL falls due at 25 s; a deaf loader gets
    // it now and no time is set.
    void askOrKill(bool deaf, RunAction ask, RunAction kill) {
        if (deaf) {
            state.kill = {};
            actions.push_back(kill);
            return;
        }
        state.kill = Moment{true, now + state.limits.gracePeriod};
        actions.push_back(ask);
    }
};

}  // namespace

RunState startRun(const RunLimits& limits, RunClock::time_point now) {
    RunState state;
    state.limits = limits;
    state.started = state.lastSign = now;
    return state;
}

RunStep stepRun(RunState state, const RunEvent& event, RunClock::time_point now) {
    std::vector<RunAction> actions;
    std::visit(Transition{state, actions, now}, event);
    return RunStep{std::move(state), std::move(actions)};
}

void settleRun(RunState& state, const RunEvent& event, RunClock::time_point now, const RunJudge& judge,
               const std::function<void(RunAction)>& carryOut) {
    // Copied before the state is moved into stepRun, since the judge compares the run on both
    // sides of the event.
    const LoaderRun before = state.run;
    RunStep stepped = stepRun(std::move(state), event, now);
    state = std::move(stepped.state);
    for (RunAction action : stepped.actions) {
        carryOut(action);
        if (action != RunAction::TellJudge || !judge) continue;
        // A ruling asks nothing more of the judge.
        settleRun(state, Judged{judge(before, state.run)}, now, {}, carryOut);
    }
}

Moment nextDeadline(const RunState& state) {
    const RunLimits& limits = state.limits;
    switch (state.phase) {
        case Phase::WaitingForFirstFrame:
            if (limits.firstFrame.count() == 0) return {};
            // Counted from the start, not the last sign, so pings before the first frame do not
            // extend it.
            return Moment{true, state.started + limits.firstFrame};
        case Phase::Running:
            if (limits.hang.count() == 0 || !(limits.watchdogFromFirstFrame || state.pinged)) return {};
            return Moment{true, state.lastSign + limits.hang};
        case Phase::EndingLoader:
        case Phase::EndingSession:
            return state.kill;
        case Phase::BehindBox:
        case Phase::Overdue:
        case Phase::LoaderEnded:
            return {};
    }
    return {};
}

}  // namespace session
