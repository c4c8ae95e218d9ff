// session-client run for real, with a small program standing in for the
// loader that starts applications in the ways real ones do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/session/SessionRun.h"

namespace {

using namespace sessiontest;
using namespace std::chrono_literals;

class LoaderExitCode : public testing::TestWithParam<int> {};

TEST_P(LoaderExitCode, IsTheHelpersOwnUnchanged) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    SessionRun run({std::to_string(GetParam())});
    EXPECT_EQ(run.waitForHelperExit(5s), GetParam());
}

INSTANTIATE_TEST_SUITE_P(SessionClient, LoaderExitCode, testing::Values(0, 2, 3, 64));

class StartedApplication : public testing::TestWithParam<const char*> {};

TEST_P(StartedApplication, KeepsTheSessionAfterTheLoaderEndsUntilItEnds) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    const std::string kind = GetParam();
    SessionRun run({"0", kind});
    ASSERT_TRUE(run.waitForStart());
    const pid_t loader = *run.pidOf("loader");
    const pid_t application = *run.pidOf(kind);
    // Reaped: the helper has taken the loader's end and waits for the rest.
    ASSERT_TRUE(eventually([&] { return processGone(loader); }, 5s));

    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(run.helperRuns()) << "the helper ended while the application " << kind << " runs";
    EXPECT_TRUE(processRuns(application));

    kill(application, SIGTERM);
    EXPECT_EQ(run.waitForHelperExit(5s), 0);
}

INSTANTIATE_TEST_SUITE_P(SessionClient, StartedApplication, testing::Values("child", "setsid", "doublefork"));

class TerminationRequest : public testing::TestWithParam<int> {};

TEST_P(TerminationRequest, EndsTheLoaderAndEveryApplicationWithSigterm) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    SessionRun run({"0", "stay", "child", "setsid", "doublefork"});
    ASSERT_TRUE(run.waitForStart());
    std::vector<pid_t> session;
    for (const char* name : {"loader", "child", "setsid", "doublefork"}) session.push_back(*run.pidOf(name));
    // The loader leads its own process group, apart from the helper's, which
    // a hang-up signals as a whole.
    EXPECT_EQ(getpgid(session[0]), session[0]);
    EXPECT_NE(getpgid(session[0]), getpgid(run.helper()));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(run.helperRuns());

    kill(run.helper(), GetParam());
    EXPECT_EQ(run.waitForHelperExit(3s), 0) << "the stand-in loader ends with 0 on SIGTERM";
    for (pid_t pid : session) EXPECT_FALSE(processRuns(pid)) << pid;
}

INSTANTIATE_TEST_SUITE_P(SessionClient, TerminationRequest, testing::Values(SIGTERM, SIGHUP, SIGINT));

// The state letter in /proc/PID/stat (R, S, T, Z, ...); 0 when there is none.
char processState(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t nameEnd = stat.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < stat.size() ? stat[nameEnd + 2] : 0;
}

// A SIGCONT also drops a SIGSTOP that is still pending, such as the one a
// ptrace attach sends (LeakSanitizer's, as a sanitized program ends): the
// tracer would wait for a stop that never comes, and hold the program
// until the SIGKILL after the grace period. A running application gets none.
TEST(SessionClient, ATerminationRequestSendsNoSigcontToARunningApplication) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    SessionRun run({"0", "stay", "tidy"});
    ASSERT_TRUE(run.waitForStart());
    ASSERT_NE(processState(*run.pidOf("tidy")), 'T');

    kill(run.helper(), SIGTERM);
    EXPECT_EQ(run.waitForHelperExit(3s), 0);
    EXPECT_EQ(slurp(run.folder() / "tidy.sigcont"), "0\n") << "SIGCONTs to the running application";
}

// A stopped application that handles SIGTERM can act on it only once it
// runs again.
TEST(SessionClient, ATerminationRequestContinuesAStoppedApplicationToEndByItsOwnHand) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    SessionRun run({"0", "stay", "tidy"});
    ASSERT_TRUE(run.waitForStart());
    const pid_t application = *run.pidOf("tidy");
    kill(application, SIGSTOP);
    ASSERT_TRUE(eventually([&] { return processState(application) == 'T'; }, 5s));

    kill(run.helper(), SIGTERM);
    EXPECT_EQ(run.waitForHelperExit(3s), 0) << "still stopped, only the SIGKILL after 5 s would end it";
    EXPECT_EQ(slurp(run.folder() / "tidy.sigcont"), "1\n") << "SIGCONTs to the stopped application";
}

TEST(SessionClient, KillsAnApplicationThatIgnoresSigtermAfterTheGracePeriod) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    SessionRun run({"3", "stubborn"});
    ASSERT_TRUE(run.waitForStart());
    const pid_t application = *run.pidOf("stubborn");
    const pid_t loader = *run.pidOf("loader");
    ASSERT_TRUE(eventually([&] { return processGone(loader); }, 5s));

    kill(run.helper(), SIGTERM);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(processRuns(application)) << "SIGTERM is ignored, SIGKILL comes after the grace period";
    EXPECT_TRUE(run.helperRuns());
    EXPECT_EQ(run.waitForHelperExit(7s), 3);
    EXPECT_FALSE(processRuns(application));
}

TEST(SessionClient, ALoaderThatCannotStartEndsTheHelperWith127) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    SessionRun run({"0"}, {.loader = "/nonexistent/kt7-loader"});
    EXPECT_EQ(run.waitForHelperExit(5s), 127);
}

// On the device the helper is root and keeps what only root may write; the
// loader and all it starts must have nothing of root left.
TEST(SessionClient, RunsTheLoaderAndItsApplicationsAsTheSessionsUser) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can start a loader as another user";
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    std::string pattern = (fs::temp_directory_path() / "kt7-session-user-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path shared = pattern;
    fs::permissions(shared, fs::perms::all);
    const fs::path loader = shared / "loader";
    // Its application, the `sh -c` child, must have the user's real uid too.
    std::ofstream(loader) << "#!/bin/sh\n{ id -u; id -g; id -G; echo \"$HOME $USER\"; pwd; sh -c 'id -ru'; }"
                             " >"
                          << (shared / "who") << "\n";
    fs::permissions(loader, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                fs::perms::group_read | fs::perms::others_read);
    SessionRun run({}, {.loader = loader.string(), .environment = {"KT7_SESSION_USER=nobody", "HOME=/root"}});
    EXPECT_EQ(run.waitForHelperExit(5s), 0) << run.standardError();
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string uid = std::to_string(nobody->pw_uid), gid = std::to_string(nobody->pw_gid);
    EXPECT_EQ(slurp(shared / "who"), uid + "\n" + gid + "\n" + gid + "\n" + nobody->pw_dir + " nobody\n" +
                                         (fs::is_directory(nobody->pw_dir) ? nobody->pw_dir : "/") + "\n" +
                                         uid + "\n");
    fs::remove_all(shared);
}

TEST(SessionClient, ASessionUserThatDoesNotExistEndsTheHelperBeforeAnyLoader) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    SessionRun run({"0"}, {.environment = {"KT7_SESSION_USER=kt7-no-such-user"}});
    EXPECT_EQ(run.waitForHelperExit(5s), 71);
    EXPECT_EQ(run.standardError(),
              "session-client: cannot find the session's user kt7-no-such-user: No such file or directory\n");
    EXPECT_FALSE(run.pidOf("loader").has_value());
}

// A call the supervision depends on fails in the helper, before the loader
// runs (strace without -f), or in the child that becomes the loader (-f).
struct SupervisionFault {
    const char* name;
    std::vector<std::string> inject;
    bool inTheLoadersChild;
    int exitCode;
    std::string line;
};

void PrintTo(const SupervisionFault& row, std::ostream* out) {
    *out << row.name;
}

class FailedCall : public testing::TestWithParam<SupervisionFault> {};

TEST_P(FailedCall, EndsTheHelperWithOneLineAndNoLoaderStarted) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    const SupervisionFault& row = GetParam();
    SessionRun run({"0"}, {.inject = row.inject, .followChildren = row.inTheLoadersChild});
    EXPECT_EQ(run.waitForHelperExit(10s), row.exitCode) << run.standardError();
    EXPECT_TRUE(run.faultInjected());
    EXPECT_EQ(run.standardError(), "session-client: " + row.line + "\n");
    // A stand-in that ran writes its pid.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(run.pidOf("loader").has_value()) << "the loader was started";
}

INSTANTIATE_TEST_SUITE_P(
    SessionClient, FailedCall,
    testing::Values(
        SupervisionFault{
            "prctl", {"prctl:error=EINVAL"}, false, 71, "cannot become a child subreaper: Invalid argument"},
        // The helper's first rt_sigprocmask is the one that blocks the
        // signals it takes; the spawn's own come later.
        SupervisionFault{"sigprocmask",
                         {"rt_sigprocmask:error=EINVAL:when=1"},
                         false,
                         71,
                         "cannot block the signals the session takes: Invalid argument"},
        // The attributes' own process group is made in the child before the exec.
        SupervisionFault{"setpgid",
                         {"setpgid:error=EPERM"},
                         true,
                         127,
                         "cannot start " + standInPath + ": Operation not permitted"}),
    [](const testing::TestParamInfo<SupervisionFault>& info) { return std::string(info.param.name); });

// The waiting for signals fails once the loader has ended and left an
// application behind: the helper must end that application itself (SIGTERM,
// and SIGKILL after the grace period) instead of hanging or leaving it.
struct BrokenWait {
    const char* application;
    const char* loaderExitCode;
};

void PrintTo(const BrokenWait& row, std::ostream* out) {
    *out << row.application;
}

class BrokenWaitForSignals : public testing::TestWithParam<BrokenWait> {};

TEST_P(BrokenWaitForSignals, EndsTheSessionAndTheHelperWith71) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    const BrokenWait& row = GetParam();
    // The first wait returns the loader's SIGCHLD; the second waits for the application.
    SessionRun run({row.loaderExitCode, row.application},
                   {.inject = {"rt_sigtimedwait:error=EINVAL:when=2"}});
    ASSERT_TRUE(run.waitForStart());
    const pid_t application = *run.pidOf(row.application);
    // Within the grace period (5 s) and a margin.
    EXPECT_EQ(run.waitForHelperExit(8s), 71) << run.standardError();
    EXPECT_TRUE(run.faultInjected());
    EXPECT_EQ(run.standardError(),
              "session-client: cannot wait for the signals the session takes: Invalid argument\n");
    EXPECT_FALSE(processRuns(application)) << row.application << " left running";
}

INSTANTIATE_TEST_SUITE_P(SessionClient, BrokenWaitForSignals,
                         testing::Values(BrokenWait{"child", "0"}, BrokenWait{"stubborn", "3"}),
                         [](const testing::TestParamInfo<BrokenWait>& info) {
                             return std::string(info.param.application);
                         });

// The helper's answer to one command line: exit code and standard output.
struct Answer {
    int exitCode = -1;
    std::string output;
};

Answer askHelper(const std::string& option) {
    char pattern[] = "/tmp/kt7-session-output-XXXXXX";
    const int out = mkstemp(pattern);
    if (out < 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    std::string program = KT7_SESSION_CLIENT_PATH, word = option;
    char* argv[] = {program.data(), word.data(), nullptr};
    pid_t pid = -1;
    Answer answer;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        answer.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        answer.output = slurp(pattern);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(out);
    unlink(pattern);
    return answer;
}

// Behind an error box the loader waits for a hand, however long: the helper
// must wait with it without a deadline that has passed waking it again and again.
TEST(SessionClient, WaitsBehindAnErrorBoxWithoutUsingTheProcessor) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    RunOptions options;
    options.environment = {"KT7_SESSION_FIRST_FRAME_TIMEOUT=1"};
    SessionRun run({"3", "box", "stay"}, options);
    ASSERT_TRUE(run.waitForStart());
    // Past the first-frame limit, which no longer applies.
    std::this_thread::sleep_for(1500ms);
    const long before = processorTicks(run.helper());
    std::this_thread::sleep_for(3s);
    const long used = processorTicks(run.helper()) - before;
    ASSERT_GE(before, 0);
    EXPECT_LE(used, 3) << "clock ticks of processor time in 3 s behind the box";
    ASSERT_TRUE(run.helperRuns()) << run.standardError();
    kill(*run.pidOf("loader"), SIGTERM);
    EXPECT_EQ(run.waitForHelperExit(10s), 3);
}

// As the unit runs it: from a sealed copy of itself in memory, so that an
// update may replace its file and the root be made read-only again.
TEST(SessionClient, AskedToRunFromMemoryTheHelperRunsFromASealedCopyThatTheLoaderKnowsNothingOf) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    const auto programOf = [](pid_t pid) {
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string();
    };
    {
        SessionRun plain({"0", "stay"});
        ASSERT_TRUE(plain.waitForStart());
        EXPECT_EQ(programOf(plain.helper()), fs::canonical(KT7_SESSION_CLIENT_PATH).string()) << "not asked";
        kill(plain.helper(), SIGTERM);
        EXPECT_NE(plain.waitForHelperExit(10s), -1);
    }
    RunOptions options;
    options.environment = {"KT7_SESSION_RUN_FROM_MEMORY=1"};
    SessionRun run({"0", "stay", "child"}, options);
    ASSERT_TRUE(run.waitForStart()) << run.standardError();
    const std::string program = programOf(run.helper());
    EXPECT_EQ(program.rfind("/memfd:session-client", 0), 0u) << program;
    EXPECT_EQ(slurp("/proc/" + std::to_string(run.helper()) + "/exe"), slurp(KT7_SESSION_CLIENT_PATH));
    // Sealed: not even its owner can change what runs.
    const int copy = open(("/proc/" + std::to_string(run.helper()) + "/exe").c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_TRUE(copy < 0 || write(copy, "x", 1) < 0) << "the copy took a write";
    if (copy >= 0) close(copy);
    for (const char* name : {"loader", "child"}) {
        const std::string environment = slurp("/proc/" + std::to_string(*run.pidOf(name)) + "/environ");
        EXPECT_EQ(environment.find("KT7_SESSION_RUN_FROM_MEMORY"), std::string::npos) << name;
    }
    EXPECT_EQ(run.standardError(), "");
    // The copy supervises as the file does: a stop ends the whole session.
    kill(run.helper(), SIGTERM);
    EXPECT_EQ(run.waitForHelperExit(10s), 0) << run.standardError();
}

TEST(SessionClient, AHelperThatCannotCopyItselfIntoMemorySaysSoAndRunsFromItsFile) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    RunOptions options;
    options.environment = {"KT7_SESSION_RUN_FROM_MEMORY=1"};
    options.inject = {"memfd_create:error=EMFILE"};
    SessionRun run({"0"}, options);
    EXPECT_EQ(run.waitForHelperExit(10s), 0) << run.standardError();
    EXPECT_NE(
        run.standardError().find("session-client: cannot run from a copy in memory: Too many open files; "
                                 "running from the installed file\n"),
        std::string::npos)
        << run.standardError();
}

TEST(SessionClient, VersionNamesTheHelperAndTheProjectsVersion) {
    const Answer answer = askHelper("--version");
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.output, "session-client (kt7-loader) " KT7_VERSION "\n");
}

TEST(SessionClient, HelpIsShownNotTakenForALoader) {
    const Answer answer = askHelper("--help");
    EXPECT_EQ(answer.exitCode, 0);
    EXPECT_EQ(answer.output.rfind("Usage: session-client LOADER", 0), 0u) << answer.output;
}

}  // namespace
