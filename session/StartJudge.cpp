#include "StartJudge.h"

#include <cstdio>
#include <cstring>

#include "ProofFile.h"

namespace session {

namespace {

void journal(const std::string& line) {
    std::fprintf(stderr, "session-client: %s\n", line.c_str());
}

void warnIfUnwritten(int error, const char* what) {
    if (error != 0) std::fprintf(stderr, "session-client: cannot write %s: %s\n", what, std::strerror(error));
}

}  // namespace

StartJudge::StartJudge(std::optional<ReleaseGuard> guard, const ServiceNotifier& service,
                       std::string installedLoader, Limits limits, std::string proofFile)
    : guard_(std::move(guard)),
      service_(service),
      installedLoader_(std::move(installedLoader)),
      limits_(limits),
      proofFile_(std::move(proofFile)),
      // The guard's word for a release it cannot name.
      installedRelease_(guard_ ? guard_->installedRelease() : releaseName("")) {}

std::string StartJudge::nextProgram() {
    if (!guard_) return installedLoader_;
    if (!choice_) {
        if (guard_->firstRelease()) {
            const int error = guard_->keepFirstRelease();
            warnIfUnwritten(error, "the kept loader");
            if (error == 0)
                journal("release " + guard_->installedRelease() +
                        " is the device's first: it is the kept release from this start on");
        }
        choice_ = guard_->choice();
        if (guard_->keptRejected())
            journal("the kept loader is not the one that was kept (its size or hash differ): it is not run");
    }
    if (*choice_ == LoaderChoice::Candidate) {
        if (const int error = guard_->prepareCandidate()) {
            // Without its copy the release cannot be judged: the device
            // keeps the loader it trusts, and says why.
            warnIfUnwritten(error, "the candidate loader");
            const bool kept = guard_->keptExists();
            const std::string program = kept ? guard_->loaderFor(LoaderChoice::Steady) : installedLoader_;
            note_ = kept
                        ? "running the kept release " + guard_->keptRelease() + "; release " +
                              guard_->installedRelease() + " cannot be copied for its trial"
                        : "running release " + guard_->installedRelease() + " unguarded: it cannot be copied";
            guard_.reset();
            choice_ = LoaderChoice::Steady;
            journal(note_);
            return program;
        }
    }
    warnIfUnwritten(guard_->settle(*choice_), "the release status");
    if (*choice_ == LoaderChoice::RolledBack) journal(describe());
    return guard_->loaderFor(*choice_);
}

StartWatch StartJudge::watch(LoaderNotifications& notifications) {
    StartWatch watch;
    watch.notifications = &notifications;
    watch.limits.firstFrame = limits_.firstFrame;
    watch.limits.hang = limits_.hang;
    // A release on trial must ping from its first frame; a kept loader may
    // be older than the watchdog.
    watch.limits.watchdogFromFirstFrame = choice_ == LoaderChoice::Candidate;
    watch.judge = [this](const LoaderRun& before, const LoaderRun& run) { return onChange(before, run); };
    return watch;
}

SessionEnd StartJudge::notStarted(int error) {
    SessionEnd end;
    end.run.startError = error;
    end.run.exitCode = cannotStartExitCode;
    onChange(LoaderRun{}, end.run);
    return end;
}

bool StartJudge::runKeptLoaderNow(const SessionEnd& end) {
    const bool keptNow = guard_ && runsKeptNow(*choice_, end.run, guard_->keptExists());
    const int code = end.exitCode();
    // The loader ended by its own decision before a frame (nothing
    // installed, an error box, bad options): the start is over, and the
    // manager must know it before the session's end tells it why.
    if (!keptNow && !end.run.firstFrame && !end.run.terminationRequested &&
        (code == 2 || code == 3 || code == 64))
        service_.notify("READY=1\nSTATUS=" + describe(), true);
    if (keptNow) {
        choice_ = LoaderChoice::RolledBack;
        failedTrial_ = end.run;
    }
    return keptNow;
}

int StartJudge::exitCode(const SessionEnd& end) const {
    return sessionExitCode(end.exitCode(), guard_ && guard_->keptRunsNextStart());
}

Ruling StartJudge::onChange(const LoaderRun& before, const LoaderRun& run) {
    tellManager(before, run);
    // A verdict is acted on once: when the run first reaches one.
    if (judgeRun(before) == Verdict::Open) act(run);
    return rulingFor(choice_.value_or(LoaderChoice::Steady), run, keptExists());
}

void StartJudge::tellManager(const LoaderRun& before, const LoaderRun& run) {
    if (run.firstFrame && !before.firstFrame) {
        // How long the panel went without a loader is read from the journal.
        if (failedTrial_) journal("the kept release " + guard_->keptRelease() + " shows its first frame");
        service_.notify("READY=1\nSTATUS=" + describe(), false);
    }
    // The box waits for a hand, however long: the start is over.
    if (run.messageBox && !before.messageBox && !run.firstFrame) {
        service_.notify("READY=1\nSTATUS=" + describe() + "; an error box is shown", false);
    }
}

void StartJudge::act(const LoaderRun& run) {
    const Verdict verdict = judgeRun(run);
    // Before the guard's memory is changed, and whatever becomes of that:
    // the system's trial needs the proof, not the promotion.
    if (verdict == Verdict::Proved) publishProof();
    if (verdict == Verdict::Open || !guard_) return;
    const std::string release = guard_->installedRelease();
    switch (guardActionFor(*choice_, verdict, guard_->keptExists())) {
        case GuardAction::Keep:
            return;
        case GuardAction::Promote:
            // The next start finds what the folder holds: still the candidate, or kept.
            if (const int error = guard_->promoteCandidate())
                return warnIfUnwritten(error, "the kept loader");
            journal("release " + release + " proved itself: it is the kept release now");
            choice_ = LoaderChoice::Steady;
            service_.notify("STATUS=" + describe(), false);
            return;
        case GuardAction::RecordFailure: {
            const std::string reason = describeFailure(run, limits_.firstFrame, limits_.hang);
            warnIfUnwritten(guard_->recordFailure(reason, run.applicationStarted), "the release status");
            std::string line = "release " + release + " failed (" + std::to_string(guard_->failedTrials()) +
                               " of " + std::to_string(trialsPerRelease) + " trials): " + reason;
            // Its application runs: the kept loader must not start it a second time.
            if (run.applicationStarted)
                line += "; the kept release " + guard_->keptRelease() + " runs at the next start";
            journal(line);
            service_.notify("STATUS=" + line, false);
            return;
        }
        case GuardAction::ForgetFailure: {
            const std::string how = describeFailure(run, limits_.firstFrame, limits_.hang);
            // Both ended by the same code of their own: what it says holds for the device.
            const bool same = failedTrial_ && endsTheSameWay(*failedTrial_, run);
            const std::string fault = "the kept release " + guard_->keptRelease() +
                                      (same ? " ends the same way: " : " failed too: ") + how;
            journal(fault + "; the device's state, not release " + release +
                    "'s fault: it gets another trial");
            warnIfUnwritten(guard_->forgetFailure(fault), "the release status");
            return;
        }
    }
}

void StartJudge::publishProof() const {
    if (proofFile_.empty()) return;
    warnIfUnwritten(session::publishProof(proofFile_, installedRelease_),
                    ("the start's proof " + proofFile_).c_str());
}

std::string StartJudge::describe() const {
    if (!guard_) return note_.empty() ? "running" : note_;
    return guard_->describe(*choice_);
}

}  // namespace session
