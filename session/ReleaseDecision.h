// Which loader a start runs, and what its outcome teaches: the rules of the
// device's last good release, apart from the files that hold its memory.
//
// A release proves itself by its first frame on the panel. Until it has,
// the loader that last did is kept ready; a start of the new release that
// fails before its first frame hands the session to that kept loader at
// once, and every later start runs the kept loader too, until another
// release is installed.
#pragma once

namespace session {

enum class LoaderChoice {
    Installed,  // the installed release, which has proved itself (it is the kept one)
    Trial,      // the installed release, which has not proved itself yet
    Kept,       // the kept loader: the installed release failed
};

// What the device knows before a start.
struct ReleaseFacts {
    bool keptExists = false;       // a loader that reached its first frame is kept
    bool installedIsKept = false;  // the installed loader is that very program
    bool installedFailed = false;  // the installed loader failed a start before its first frame
};

LoaderChoice chooseLoader(const ReleaseFacts& facts);

enum class StartOutcome {
    FirstFrame,   // the loader's first frame was on the panel
    OwnDecision,  // ended before a frame by a code of its own: 2 (nothing installed),
                  // 3 (an error box was shown), 64 (bad options)
    Failed,       // anything else before a frame: crashed, killed, could not start, hung
};

StartOutcome classifyStart(bool firstFrame, int exitCode);

enum class AfterStart {
    Nothing,
    KeepInstalled,            // the trial release proved itself: it becomes the kept loader
    RecordFailureAndRunKept,  // the trial release failed: remember it, run the kept loader now
    ForgetFailure,            // the kept loader failed too: the fault is not the release's, so the
                              // installed release gets another trial at the next start
};

AfterStart afterStart(LoaderChoice choice, StartOutcome outcome, bool keptExists);

}  // namespace session
