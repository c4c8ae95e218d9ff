#include "ReleaseDecision.h"

#include <cstring>

namespace session {

namespace {

bool killed(int exitCode) {
    return exitCode > 128 && exitCode < 128 + 65;
}

// What a code of the loader's own says, where it says more than its number.
const char* meaning(int exitCode) {
    switch (exitCode) {
        case 2:
            return " (nothing installed)";
        case 64:
            return " (bad options)";
        default:
            return "";
    }
}

// Ended by its own code or a signal: not a start that failed, a box, or an
// end for a limit it passed.
bool endedOnItsOwn(const LoaderRun& run) {
    return run.exitCode && run.startError == 0 && !run.messageBox && !run.limitPassed();
}

// Where in its run the loader was when it failed.
const char* when(const LoaderRun& run) {
    if (run.applicationStarted) return "after it started the application";
    return run.firstFrame ? "after its first frame" : "before its first frame";
}

}  // namespace

LoaderChoice chooseLoader(const ReleaseFacts& facts) {
    if (!facts.keptExists) return LoaderChoice::Candidate;
    if (facts.installedIsKept) return LoaderChoice::Steady;
    if (facts.keptNext || facts.failedTrials >= trialsPerRelease) return LoaderChoice::RolledBack;
    return LoaderChoice::Candidate;
}

Verdict judgeRun(const LoaderRun& run) {
    if (run.startError != 0 || run.messageBox || run.limitPassed()) return Verdict::Failed;
    if (!run.exitCode) return Verdict::Open;
    // A stop's SIGTERM says nothing about the loader.
    if (run.cutoff == Cutoff::TerminationRequested) return Verdict::Stopped;
    return *run.exitCode == 0 && run.firstFrame && run.applicationStarted ? Verdict::Proved : Verdict::Failed;
}

Ruling rulingFor(LoaderChoice choice, const LoaderRun& run, bool keptExists) {
    const Ruling end = run.applicationStarted ? Ruling::EndLoader : Ruling::EndSession;
    if (run.exitCode) return runsKeptNow(choice, run, keptExists) ? Ruling::EndSession : Ruling::GoOn;
    // A loader that hangs is ended whoever it is: the unit starts it again.
    if (run.limitPassed()) return end;
    // A candidate's box makes room for the kept loader; any other box waits for a hand.
    if (choice == LoaderChoice::Candidate && run.messageBox && keptExists) return end;
    return Ruling::GoOn;
}

GuardAction guardActionFor(LoaderChoice choice, Verdict verdict, bool keptExists) {
    switch (choice) {
        case LoaderChoice::Steady:
            return GuardAction::Keep;
        case LoaderChoice::Candidate:
            if (verdict == Verdict::Proved) return GuardAction::Promote;
            // With nothing to go back to, a release is tried until it proves itself.
            if (verdict == Verdict::Failed && keptExists) return GuardAction::RecordFailure;
            return GuardAction::Keep;
        case LoaderChoice::RolledBack:
            return verdict == Verdict::Failed ? GuardAction::ForgetFailure : GuardAction::Keep;
    }
    return GuardAction::Keep;
}

bool runsKeptNow(LoaderChoice choice, const LoaderRun& run, bool keptExists) {
    // A stop of the session stops the start, even one that came while a hung trial was being ended.
    return choice == LoaderChoice::Candidate && keptExists && !run.applicationStarted &&
           !run.terminationRequested && judgeRun(run) == Verdict::Failed;
}

bool endsTheSameWay(const LoaderRun& trial, const LoaderRun& kept) {
    return judgeRun(trial) == Verdict::Failed && judgeRun(kept) == Verdict::Failed && endedOnItsOwn(trial) &&
           endedOnItsOwn(kept) && *trial.exitCode == *kept.exitCode;
}

int sessionExitCode(int exitCode, bool keptRunsNextStart) {
    // Either would stop the unit (not restarted), and the next start, which
    // the kept loader is owed, would never come.
    if (keptRunsNextStart && (exitCode == 2 || exitCode == 64)) return 1;
    return exitCode;
}

std::string describeFailure(const LoaderRun& run, std::chrono::seconds firstFrameLimit,
                            std::chrono::seconds hangLimit) {
    if (run.startError != 0) return std::string("cannot be started: ") + std::strerror(run.startError);
    if (run.messageBox) return "showed an error box";
    if (run.cutoff == Cutoff::FirstFrameLimitPassed)
        return "no first frame within " + std::to_string(firstFrameLimit.count()) + " s";
    if (run.cutoff == Cutoff::HangLimitPassed)
        return "stopped answering for " + std::to_string(hangLimit.count()) + " s " + when(run);
    const int code = run.exitCode.value_or(1);
    if (killed(code)) {
        const int signal = code - 128;
        return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) + ") " + when(run);
    }
    return "ended with exit code " + std::to_string(code) + meaning(code) + " " + when(run);
}

}  // namespace session
