// Which loader a start runs, how a run is judged, and what the verdict
// changes: the rules of the device's last good release, apart from the files
// that hold its memory.
//
// The guard never runs the installed file itself. A release that has proved
// itself is kept as a copy and runs from there; a new one is copied as the
// candidate and runs from that copy, so the bytes that are judged are the
// bytes that ran, whatever the package manager writes meanwhile. A
// candidate proves itself only by a whole start: its first frame, the
// application started, its watchdog kept, and an end of its own with 0.
// A first frame alone proves little: a release may draw its splash and
// crash or hang seconds later.
//
// A device never goes without a kept loader: the release it was made with,
// found installed at the guard's first start (an empty folder), is kept
// then, unproven. The integrator built and tested the image with it, and a
// release that has not proved itself yet is still a better place to come
// back to than none, since it is what the device ran before the update.
#pragma once

#include <chrono>
#include <string>

#include "LoaderRun.h"

namespace session {

// A failed release is tried this many times before it waits for another.
// One failure may be the device's luck: a slow cold boot past the
// first-frame limit, a kill by the out-of-memory killer; three in a row are
// the release's. Each failed trial costs one bad start before the kept
// loader takes over in the same start: at worst the first-frame limit (30 s
// by default) with only the backdrop on the panel, the hang limit (20 s) of
// a frozen splash, or the second of a crash. A trial that fails after it
// started the application costs the kept loader that start instead: it gets
// the next one. So a bad release costs a device three bad starts, and then
// none until the next release.
inline constexpr int trialsPerRelease = 3;

enum class LoaderChoice {
    Steady,      // the kept loader, which is the installed release
    Candidate,   // a copy of the installed release, on trial
    RolledBack,  // the kept loader, in place of the installed release that failed
};

// What the device knows before a start.
struct ReleaseFacts {
    bool keptExists = false;       // a loader that proved itself is kept
    bool installedIsKept = false;  // the installed loader is that very program
    int failedTrials = 0;          // the installed release's failed trials
    bool keptNext = false;         // its last trial failed after it started the application,
                                   // which left the kept loader no room in that start
};

LoaderChoice chooseLoader(const ReleaseFacts& facts);

enum class Verdict {
    Open,     // the loader runs, and has shown nothing decisive
    Proved,   // first frame, application started, watchdog kept, ended with 0
    Failed,   // ended before the whole job, by any code (0, its own 2 or 64 too),
              // crashed, could not start, no first frame in time, stopped
              // answering, or showed an error box
    Stopped,  // a termination request ended it: says nothing about the loader
};

Verdict judgeRun(const LoaderRun& run);

// What the supervisor does with the run now. A loader in trouble before it
// started the application takes its session with it; after, only the loader
// is ended, and the application goes on.
Ruling rulingFor(LoaderChoice choice, const LoaderRun& run, bool keptExists);

// What a verdict changes in the guard's memory.
enum class GuardAction {
    Keep,           // the memory stays as it is
    Promote,        // the candidate becomes the kept loader
    RecordFailure,  // one more failed trial of the candidate
    ForgetFailure,  // the kept loader did no better: the fault is the device's, and the
                    // candidate's last failure is forgotten
};

// A trial that ends short of the whole job is the release's fault only
// where the kept loader, on the same device with the same options, does
// better. Codes a good loader may give (0, 2 for nothing installed, 64 for
// bad options) are no exception: a release that gives them where the kept
// one starts an application is as bad as one that crashes. So any failed
// trial is recorded and the kept loader runs; when it ends short too, the
// failure is forgotten again, and its own end is the device's state.
GuardAction guardActionFor(LoaderChoice choice, Verdict verdict, bool keptExists);

// After the session: whether the kept loader runs now, in the same start.
// Not once the failed candidate had started the application, which would
// then be started a second time.
bool runsKeptNow(LoaderChoice choice, const LoaderRun& run, bool keptExists);

// Whether the kept loader, run after a failed trial in the same start,
// ended as the trial did: the same code of its own, both without a box, a
// hang or a failed start. Then the end is the device's state, not the
// release's fault.
bool endsTheSameWay(const LoaderRun& trial, const LoaderRun& kept);

// The session helper's exit code for the loader's `exitCode`. A release
// that failed after it started the application owes the kept loader the
// next start; its 2 or 64 would keep the unit from making one.
int sessionExitCode(int exitCode, bool keptRunsNextStart);

// How a failed run failed, as the journal and the status say it.
std::string describeFailure(const LoaderRun& run, std::chrono::seconds firstFrameLimit,
                            std::chrono::seconds hangLimit);

}  // namespace session
