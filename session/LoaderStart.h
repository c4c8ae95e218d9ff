// How the loader is started: in its own process group, so that a hang-up of
// the helper's group (the session's terminal) does not reach it directly;
// with no signal blocked and the helper's signals at their default; and,
// when the session has a user, as that user, in its home folder, with
// nothing of root left to it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "SessionUser.h"

namespace session {

struct LoaderStart {
    enum class Stage {
        Started,     // pid runs the program
        NotForked,   // no child to start it in (pipe, fork): error says why
        NotUser,     // the child could not become the session's user: error says why
        NotStarted,  // the program could not be found, set up or executed: error says why
    };
    Stage stage = Stage::Started;
    pid_t pid = -1;
    int error = 0;
};

// Starts argv[0] (searched in PATH, but never handed to a shell) with `environment`, plus the user's own
// variables when `user` is given. Waits only for the exec, never for the program.
LoaderStart startLoaderProcess(char* const argv[], std::vector<std::string> environment,
                               const sigset_t& helperSignals, const SessionUser* user);

}  // namespace session
