// What the session helper has seen of one run of a loader, and what it can
// do about it while the session goes on: the words the supervisor and the
// release guard's rules share.
#pragma once

#include <optional>

namespace session {

struct LoaderRun {
    int startError = 0;                          // the errno of a start that failed; 0: it runs or ran
    bool firstFrame = false;                     // READY=1
    bool applicationStarted = false;             // KT7_APPLICATION_STARTED=1
    bool messageBox = false;                     // KT7_MESSAGE_BOX=1: an error box waits for a hand
    bool noFirstFrame = false;                   // ended for want of READY=1 within the first-frame limit
    bool stoppedAnswering = false;               // ended for want of WATCHDOG=1 within the hang limit
    bool stopped = false;                        // a termination request ends the session
    std::optional<int> exitCode = std::nullopt;  // once it has ended: its code, 128 + signal when killed
};

// What becomes of a run as it stands.
enum class Step {
    GoOn,
    EndLoader,   // the loader only: the application it started goes on
    EndSession,  // the loader and everything it started
};

}  // namespace session
