// session-client: the process of the device's session unit.
//
//   session-client LOADER [ARGUMENTS...]
//   session-client --help | --version
//
// Starts LOADER and waits until neither it nor anything it started is left,
// so the application the loader starts keeps the session alive after the
// loader ends. When KT7_SESSION_EXIT_CODE_FILE names a file, the loader's
// exit code is written there as soon as the loader ends, apart from the
// helper's own codes below. The helper's own exit code is the loader's too,
// except for 64 (usage error), 127 (the loader cannot be started) and 71:
// a system call the supervision depends on failed (becoming a subreaper,
// blocking the signals, preparing the start, waiting for the signals), so
// the helper cannot promise to outlive and stop everything the loader
// starts. It then ends at once, or, when the loader already runs, ends the
// session as a SIGTERM would first.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <variant>

#include "Failure.h"
#include "SessionSupervisor.h"

#ifndef KT7_VERSION
#define KT7_VERSION "unknown"
#endif

namespace {

constexpr const char* exitCodeFileVariable = "KT7_SESSION_EXIT_CODE_FILE";

const char* const usageText =
    "Usage: session-client LOADER [ARGUMENTS...]\n"
    "       session-client --help | --version\n"
    "Runs LOADER and waits until it and every process it started have ended.\n"
    "KT7_SESSION_EXIT_CODE_FILE names a file that receives the loader's exit code.\n"
    "Exit codes: the loader's; 64 usage error, 71 the session cannot be supervised\n"
    "(a system call it depends on failed), 127 the loader cannot be started.\n";

int report(const session::Failure& failure) {
    std::fprintf(stderr, "session-client: cannot %s: %s\n", failure.action.c_str(),
                 std::strerror(failure.error));
    return failure.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usageText, stderr);
        return session::usageErrorExitCode;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usageText, stdout);
        return 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        std::puts("session-client (kt7-loader) " KT7_VERSION);
        return 0;
    }
    const char* exitCodeFile = std::getenv(exitCodeFileVariable);
    auto created = session::SessionSupervisor::create(exitCodeFile != nullptr ? exitCodeFile : "");
    if (const auto* failure = std::get_if<session::Failure>(&created)) return report(*failure);
    auto& supervisor = std::get<session::SessionSupervisor>(created);
    // The variable is the session's business, not the loader's or the application's.
    unsetenv(exitCodeFileVariable);
    if (const auto failure = supervisor.startLoader(argv + 1)) return report(*failure);
    const auto end = supervisor.waitUntilSessionEnds();
    if (const auto* failure = std::get_if<session::Failure>(&end)) return report(*failure);
    return std::get<int>(end);
}
