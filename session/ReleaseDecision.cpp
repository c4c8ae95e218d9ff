/*
 * Pure rules with no state or input of their own. The facts select a loader, the end of its run is
 * reduced to an outcome, and both together give the change to remember, which shapes the next
 * choice.
 */
#include "ReleaseDecision.h"

namespace session {

LoaderChoice chooseLoader(const ReleaseFacts& facts) {
    // Tested first, so a recorded failure cannot displace a loader that is itself the kept one.
    if (facts.keptExists && facts.installedIsKept) return LoaderChoice::Installed;
    if (facts.keptExists && facts.installedFailed) return LoaderChoice::Kept;
    return LoaderChoice::Trial;
}

StartOutcome classifyStart(bool firstFrame, int exitCode) {
    // A first frame outweighs the code: exit 3 after it is still FirstFrame.
    if (firstFrame) return StartOutcome::FirstFrame;
    if (exitCode == 2 || exitCode == 3 || exitCode == 64) return StartOutcome::OwnDecision;
    return StartOutcome::Failed;
}

AfterStart afterStart(LoaderChoice choice, StartOutcome outcome, bool keptExists) {
    switch (choice) {
        case LoaderChoice::Installed:
            // Its own kept copy is the same program: nothing to go back to.
            return AfterStart::Nothing;
        case LoaderChoice::Trial:
            if (outcome == StartOutcome::FirstFrame) return AfterStart::KeepInstalled;
            if (outcome == StartOutcome::Failed && keptExists) return AfterStart::RecordFailureAndRunKept;
            return AfterStart::Nothing;
        case LoaderChoice::Kept:
            return outcome == StartOutcome::Failed ? AfterStart::ForgetFailure : AfterStart::Nothing;
    }
    return AfterStart::Nothing;
}

}  // namespace session
