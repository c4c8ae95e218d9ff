// A system call that the session helper depends on failed, and how the
// helper then ends.
#pragma once

#include <string>

namespace session {

// The helper's own exit codes; otherwise it exits with the loader's.
// usage error, as sysexits' EX_USAGE (the loader's own 64 means the same)
inline constexpr int usageErrorExitCode = 64;
// the session cannot be supervised as promised (sysexits' EX_OSERR): the
// helper could not become a subreaper, take its signals over, prepare the
// loader's start or go on waiting for its signals. None of the loader's codes.
inline constexpr int sessionFailureExitCode = 71;
// the loader could not be started, as a shell says for a command it cannot run
inline constexpr int cannotStartExitCode = 127;

struct Failure {
    std::string action;  // what could not be done: "cannot <action>: <strerror(error)>"
    int error = 0;       // the errno of the call that failed
    int exitCode = sessionFailureExitCode;
};

}  // namespace session
