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
//
// The loader reports its first frame with READY=1 on the socket that
// NOTIFY_SOCKET names for it (the helper's own); the helper passes it on to
// systemd's NOTIFY_SOCKET with a STATUS= line. With KT7_SESSION_RELEASE_GUARD
// naming a folder, the helper keeps the last loader that reached its first
// frame there and runs it when the installed release fails before its first
// frame (ReleaseGuard.h).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Failure.h"
#include "NotifySocket.h"
#include "ReleaseGuard.h"
#include "SessionSupervisor.h"

#ifndef KT7_VERSION
#define KT7_VERSION "unknown"
#endif

namespace {

using session::LoaderChoice;

constexpr const char* exitCodeFileVariable = "KT7_SESSION_EXIT_CODE_FILE";
constexpr const char* guardFolderVariable = "KT7_SESSION_RELEASE_GUARD";
constexpr const char* releaseFileVariable = "KT7_SESSION_RELEASE_FILE";
constexpr const char* firstFrameLimitVariable = "KT7_SESSION_FIRST_FRAME_TIMEOUT";

// A loader that has shown nothing this long after its start is taken for
// hung. On the device the first frame comes within a second or two; a
// device under emulation took 2 to 6 s. The limit leaves room for a slow
// disk at a cold boot, and keeps a hung release from holding the panel on
// the backdrop for long before the kept loader takes over.
constexpr long defaultFirstFrameLimitSeconds = 30;

const char* const usageText =
    "Usage: session-client LOADER [ARGUMENTS...]\n"
    "       session-client --help | --version\n"
    "Runs LOADER and waits until it and every process it started have ended.\n"
    "KT7_SESSION_EXIT_CODE_FILE names a file that receives the loader's exit code.\n"
    "KT7_SESSION_RELEASE_GUARD names the folder of the last good loader, kept and run\n"
    "when the installed one fails before its first frame; KT7_SESSION_RELEASE_FILE the\n"
    "installed release's name; KT7_SESSION_FIRST_FRAME_TIMEOUT the seconds a loader\n"
    "may take to its first frame (default 30).\n"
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

std::chrono::milliseconds firstFrameLimit(const std::string& text) {
    char* end = nullptr;
    const long seconds = text.empty() ? defaultFirstFrameLimitSeconds : std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && (end == text.c_str() || *end != '\0' || seconds < 0 || seconds > 3600)) {
        std::fprintf(stderr, "session-client: %s=%s is not a number of seconds (0 to 3600); using %ld\n",
                     firstFrameLimitVariable, text.c_str(), defaultFirstFrameLimitSeconds);
        return std::chrono::seconds(defaultFirstFrameLimitSeconds);
    }
    return std::chrono::seconds(seconds);
}

// Why a start failed, for the journal and the status.
std::string failureReason(const session::SessionEnd& end, std::chrono::milliseconds limit,
                          const std::optional<session::Failure>& startFailure) {
    if (startFailure) return std::string("cannot be started: ") + std::strerror(startFailure->error);
    if (end.timedOut) return "no first frame within " + std::to_string(limit.count() / 1000) + " s";
    if (end.exitCode > 128 && end.exitCode < 128 + 65) {
        const int signal = end.exitCode - 128;
        return "killed by signal " + std::to_string(signal) + " (" + strsignal(signal) +
               ") before its first frame";
    }
    return "ended with exit code " + std::to_string(end.exitCode) + " before its first frame";
}

void warnIfUnwritten(int error, const char* what) {
    if (error != 0) std::fprintf(stderr, "session-client: cannot write %s: %s\n", what, std::strerror(error));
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
    // These variables are the session's business, not the loader's or the application's.
    unsetenv(exitCodeFileVariable);
    const std::string guardFolder = takeVariable(guardFolderVariable);
    const std::string releaseFile = takeVariable(releaseFileVariable);
    const auto limit = firstFrameLimit(takeVariable(firstFrameLimitVariable));
    const auto service = session::ServiceNotifier::fromEnvironment();

    int socketError = 0;
    auto notifications = session::LoaderNotifications::open(socketError);
    if (!notifications) return report(session::Failure{"open the loader's notification socket", socketError});

    std::optional<session::ReleaseGuard> guard;
    if (!guardFolder.empty()) guard = session::ReleaseGuard::inspect(guardFolder, argv[1], releaseFile);
    LoaderChoice choice = guard ? guard->choice() : LoaderChoice::Installed;
    const auto describe = [&] { return guard ? guard->describe(choice) : std::string("running"); };
    if (guard) {
        warnIfUnwritten(guard->settle(choice), "the release status");
        if (choice == LoaderChoice::Kept) std::fprintf(stderr, "session-client: %s\n", describe().c_str());
    }

    std::vector<char*> loaderArguments(argv + 1, argv + argc);
    loaderArguments.push_back(nullptr);
    session::StartWatch watch;
    watch.notifications = &*notifications;
    watch.firstFrameLimit = limit;
    watch.onFirstFrame = [&] {
        if (guard && choice == LoaderChoice::Trial) {
            const int error = guard->keepInstalled();
            warnIfUnwritten(error, "the kept loader");
            // Proved: the release is the kept one from now on.
            if (error == 0) choice = LoaderChoice::Installed;
        }
        service.notify("READY=1\nSTATUS=" + describe(), false);
    };
    // The box waits for a hand, however long: the start is over, and the
    // release is neither kept nor blamed for it.
    watch.onMessageBox = [&] {
        service.notify("READY=1\nSTATUS=" + describe() + "; an error box is shown", false);
    };

    for (;;) {
        std::string program = guard ? guard->loaderFor(choice) : argv[1];
        loaderArguments[0] = program.data();
        std::optional<session::Failure> startFailure =
            supervisor.startLoader(loaderArguments.data(), notifications->name());
        session::SessionEnd end;
        if (startFailure && startFailure->exitCode != session::cannotStartExitCode)
            return report(*startFailure);
        if (startFailure) {
            report(*startFailure);
            end.exitCode = session::cannotStartExitCode;
        } else {
            const auto waited = supervisor.waitUntilSessionEnds(watch);
            if (const auto* failure = std::get_if<session::Failure>(&waited)) return report(*failure);
            end = std::get<session::SessionEnd>(waited);
        }
        // A stop says nothing about the release.
        if (end.stopped) return end.exitCode;
        const auto outcome = session::classifyStart(end.firstFrame, end.exitCode);
        // The loader ended by its own decision before a frame (nothing
        // installed, an error box, bad options): the start is over, and
        // the manager must know it before the session's end tells it why.
        if (outcome == session::StartOutcome::OwnDecision)
            service.notify("READY=1\nSTATUS=" + describe(), true);
        if (!guard) return end.exitCode;
        switch (session::afterStart(choice, outcome, guard->keptExists())) {
            case session::AfterStart::RecordFailureAndRunKept:
                warnIfUnwritten(guard->recordFailure(failureReason(end, limit, startFailure)),
                                "the release status");
                choice = LoaderChoice::Kept;
                std::fprintf(stderr, "session-client: %s\n", describe().c_str());
                continue;
            case session::AfterStart::ForgetFailure:
                std::fprintf(
                    stderr,
                    "session-client: the kept release %s failed too (%s): release %s gets another trial\n",
                    guard->keptRelease().c_str(), failureReason(end, limit, startFailure).c_str(),
                    guard->installedRelease().c_str());
                warnIfUnwritten(guard->forgetFailure(), "the release status");
                return end.exitCode;
            default:
                return end.exitCode;
        }
    }
}
