// What the session helper has seen of one run of a loader, and what it can
// do about it while the session goes on: the words the supervisor and the
// release guard's rules share.
#pragma once

#include <optional>

namespace session {

// Why the helper cut the run short on its own account, if it did. The first
// cause stays: a termination request while a hung loader is being ended
// does not make its hang a stop.
enum class Cutoff {
    None,                   // the loader runs, or it ended by itself or for what it showed
    FirstFrameLimitPassed,  // no READY=1 within the first-frame limit
    HangLimitPassed,        // no WATCHDOG=1 within the hang limit
    TerminationRequested,   // a termination request ends the session
};

struct LoaderRun {
    int startError = 0;               // the errno of a start that failed; 0: it runs or ran
    bool firstFrame = false;          // READY=1
    bool applicationStarted = false;  // KT7_APPLICATION_STARTED=1
    bool messageBox = false;          // KT7_MESSAGE_BOX=1: an error box waits for a hand
    Cutoff cutoff = Cutoff::None;
    // The helper was asked to end, whatever cut the run: no other loader starts after it.
    bool terminationRequested = false;
    std::optional<int> exitCode = std::nullopt;  // once it has ended: its code, 128 + signal when killed

    // Taken for hung: it passed one of its limits.
    bool limitPassed() const {
        return cutoff == Cutoff::FirstFrameLimitPassed || cutoff == Cutoff::HangLimitPassed;
    }
};

// The judge's ruling on a run as it stands: what becomes of it.
enum class Ruling {
    GoOn,
    EndLoader,   // the loader only: the application it started goes on
    EndSession,  // the loader and everything it started
};

}  // namespace session
