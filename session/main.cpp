// session-client: xinit's only client in the device's X session.
//
//   session-client LOADER [ARGUMENTS...]
//
// Starts LOADER and waits until neither it nor anything it started is left,
// so the application the loader starts keeps the X session alive after the
// loader ends. When KT7_SESSION_EXIT_CODE_FILE names a file, the loader's
// exit code is written there as soon as the loader ends (xinit drops its
// client's exit code). The helper's own exit code is the loader's too.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "SessionSupervisor.h"

namespace {

constexpr int usageErrorExitCode = 64;
constexpr int cannotStartExitCode = 127;
constexpr const char* exitCodeFileVariable = "KT7_SESSION_EXIT_CODE_FILE";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(argc < 2 ? stderr : stdout,
                     "Usage: session-client LOADER [ARGUMENTS...]\n"
                     "Runs LOADER and waits until it and every process it started have ended.\n"
                     "%s names a file that receives the loader's exit code.\n",
                     exitCodeFileVariable);
        return argc < 2 ? usageErrorExitCode : 0;
    }
    const char* exitCodeFile = std::getenv(exitCodeFileVariable);
    session::SessionSupervisor supervisor(exitCodeFile != nullptr ? exitCodeFile : "");
    // The variable is the session's business, not the loader's or the application's.
    unsetenv(exitCodeFileVariable);
    if (!supervisor.startLoader(argv + 1)) {
        std::fprintf(stderr, "session-client: cannot start %s: %s\n", argv[1], std::strerror(errno));
        return cannotStartExitCode;
    }
    return supervisor.waitUntilSessionEnds();
}
