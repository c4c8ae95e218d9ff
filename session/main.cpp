// session-client: the process of the device's session unit.
//
//   session-client LOADER [ARGUMENTS...]
//   session-client --help | --version
//
// Starts LOADER and waits until neither it nor anything it started is left,
// so the application the loader starts keeps the session alive after the
// loader ends. The helper's exit code is the loader's,
// except for 64 (usage error), 127 (the loader cannot be started) and 71:
// a system call the supervision depends on failed (becoming a subreaper,
// blocking the signals, preparing the start, waiting for the signals), so
// the helper cannot promise to outlive and stop everything the loader
// starts. It then ends at once, or, when the loader already runs, ends the
// session as a SIGTERM would first.
//
// The loader reports its first frame with READY=1 on the socket that
// NOTIFY_SOCKET names for it (the helper's own); the helper passes it on to
// systemd's NOTIFY_SOCKET with a STATUS= line. After its first frame the
// loader says WATCHDOG=1 at least every 2 s; one that stops is ended. With
// KT7_SESSION_RELEASE_GUARD naming a folder, the helper keeps the last loader
// that proved itself there, runs a new release from a copy on trial, and
// runs the kept one when the trial fails (guard/ReleaseDecision.h). The
// helper is then root, so that the folder can be root's alone, and
// KT7_SESSION_USER names the user the loader and its applications run as.
// With KT7_SESSION_RUN_FROM_MEMORY=1 the helper first runs itself from a
// copy in memory, so that an update can replace its file (RunFromMemory.h).
// With KT7_SESSION_PROOF_FILE naming a file, a run that made the whole start
// (guard/ReleaseDecision.h's proof), of any loader, is published there for
// the system's trial boot (ProofFile.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Failure.h"
#include "Limits.h"
#include "NotifySocket.h"
#include "RunFromMemory.h"
#include "SessionSupervisor.h"
#include "SessionUser.h"
#include "StartJudge.h"
#include "guard/ReleaseGuard.h"

#ifndef KT7_VERSION
#define KT7_VERSION "unknown"
#endif

namespace {

const char* const usageText =
    "Usage: session-client LOADER [ARGUMENTS...]\n"
    "       session-client --help | --version\n"
    "Runs LOADER and waits until it and every process it started have ended.\n"
    "KT7_SESSION_RELEASE_GUARD names the folder of the last good loader, kept and run\n"
    "when a new release fails its trial; KT7_SESSION_RELEASE_FILE the installed\n"
    "release's name; KT7_SESSION_FIRST_FRAME_TIMEOUT the seconds a loader may take\n"
    "to its first frame (1 to 50, default 30); KT7_SESSION_HANG_TIMEOUT the seconds\n"
    "it may go without WATCHDOG=1 after it (2 to 300, default 20); KT7_SESSION_USER\n"
    "the user the loader runs as; KT7_SESSION_RUN_FROM_MEMORY=1 runs the helper from\n"
    "a copy of itself in memory; KT7_SESSION_PROOF_FILE the file written once a\n"
    "loader has made its whole start (RELEASE=<name>).\n"
    "Exit codes: the loader's; 64 usage error, 71 the session cannot be supervised\n"
    "(a system call it depends on failed), 127 the loader cannot be started.\n";

int report(const session::Failure& failure) {
    std::fprintf(stderr, "session-client: cannot %s: %s\n", failure.action.c_str(),
                 std::strerror(failure.error));
    return failure.exitCode;
}

// A variable of the session's own, taken out of the environment so the
// loader and its applications do not inherit it.
std::string takeVariable(const char* name) {
    const char* value = std::getenv(name);
    std::string taken = value != nullptr ? value : "";
    unsetenv(name);
    return taken;
}

// The exit code for --help, --version or no loader at all; none to run one.
std::optional<int> answerWithoutLoader(int argc, char** argv) {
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
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto answer = answerWithoutLoader(argc, argv)) return *answer;
    session::runFromMemoryIfAsked(argv);
    auto created = session::SessionSupervisor::create();
    if (const auto* failure = std::get_if<session::Failure>(&created)) return report(*failure);
    auto& supervisor = std::get<session::SessionSupervisor>(created);
    const std::string guardFolder = takeVariable("KT7_SESSION_RELEASE_GUARD");
    const std::string releaseFile = takeVariable("KT7_SESSION_RELEASE_FILE");
    const std::string proofFile = takeVariable("KT7_SESSION_PROOF_FILE");
    if (const std::string userName = takeVariable("KT7_SESSION_USER"); !userName.empty()) {
        int error = 0;
        auto user = session::lookUpSessionUser(userName, error);
        if (!user) return report(session::Failure{"find the session's user " + userName, error});
        supervisor.runLoadersAs(std::move(*user));
    }
    const auto limits = session::takeLimits();
    const auto service = session::ServiceNotifier::fromEnvironment();
    int socketError = 0;
    auto notifications = session::LoaderNotifications::open(socketError);
    if (!notifications) return report(session::Failure{"open the loader's notification socket", socketError});

    std::optional<session::ReleaseGuard> guard;
    if (!guardFolder.empty()) guard = session::ReleaseGuard::inspect(guardFolder, argv[1], releaseFile);
    session::StartJudge judge(std::move(guard), service, argv[1], limits, proofFile);
    std::vector<char*> loaderArguments(argv + 1, argv + argc + 1);
    for (;;) {
        std::string program = judge.nextProgram();
        loaderArguments[0] = program.data();
        const auto startFailure = supervisor.startLoader(loaderArguments.data(), notifications->name());
        if (startFailure && startFailure->exitCode != session::cannotStartExitCode)
            return report(*startFailure);
        session::SessionEnd end;
        if (startFailure) {
            report(*startFailure);
            end = judge.notStarted(startFailure->error);
        } else {
            const auto waited = supervisor.waitUntilSessionEnds(judge.watch(*notifications));
            if (const auto* failure = std::get_if<session::Failure>(&waited)) return report(*failure);
            end = std::get<session::SessionEnd>(waited);
        }
        if (!judge.runKeptLoaderNow(end)) return judge.exitCode(end);
    }
}
