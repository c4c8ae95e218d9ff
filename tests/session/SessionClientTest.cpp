// session-client run for real, with a small program standing in for the
// loader that starts applications in the ways real ones do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/ProcessProbes.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string standInPath = std::string(KT7_TEST_BINARY_DIR) + "/kt7_session_stand_in";

using testsupport::eventually;

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Running and not a zombie.
bool processRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z';
}

// The stand-in's command line starts with its path; when binfmt_misc hands
// it to an emulator (the ARM test runs under qemu-user), the emulator's path
// comes first and the stand-in's second.
bool isStandIn(pid_t pid) {
    std::istringstream commandLine(slurp("/proc/" + std::to_string(pid) + "/cmdline"));
    std::string first, second;
    std::getline(commandLine, first, '\0');
    if (first == standInPath) return true;
    const bool emulator = fs::path(first).filename().string().rfind("qemu", 0) == 0 ||
                          first.find("/qemu-binfmt/") != std::string::npos;
    return emulator && std::getline(commandLine, second, '\0') && second == standInPath;
}

// How a SessionRun starts the helper.
struct RunOptions {
    std::string loader = standInPath;
    // The exit-code file, inside the run's folder.
    std::string exitCodeFile = "exit-code";
    // strace's inject specs for the helper; none: no strace.
    std::vector<std::string> inject = {};
    // Whether the faults reach the helper's children too (strace -f).
    bool followChildren = false;
};

// One session-client with the stand-in loader, in a folder of its own that
// receives the exit code, the pid files, the helper's standard error and
// strace's log.
class SessionRun {
public:
    explicit SessionRun(const std::vector<std::string>& standInArguments, const RunOptions& options = {}) {
        std::string pattern = (fs::temp_directory_path() / "kt7-session-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
        exitCodeFile_ = folder_ / options.exitCodeFile;
        std::vector<std::string> argv;
        if (!options.inject.empty()) argv = straceCommand(options);
        argv.insert(argv.end(), {KT7_SESSION_CLIENT_PATH, options.loader, folder_.string()});
        argv.insert(argv.end(), standInArguments.begin(), standInArguments.end());
        std::vector<std::string> environment = {"KT7_SESSION_EXIT_CODE_FILE=" + exitCodeFile_.string()};
        for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
        std::vector<char*> argvPointers, environmentPointers;
        for (auto& word : argv) argvPointers.push_back(word.data());
        argvPointers.push_back(nullptr);
        for (auto& variable : environment) environmentPointers.push_back(variable.data());
        environmentPointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, standardErrorFile().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int error = posix_spawnp(&helper_, argv[0].c_str(), &actions, nullptr, argvPointers.data(),
                                       environmentPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start session-client");
    }

    ~SessionRun() {
        // End whatever this test started and left running, by pid: the
        // stand-in's processes, the helper under strace, strace.
        for (const char* name : {"loader", "child", "setsid", "doublefork", "stubborn"}) {
            const std::optional<pid_t> pid = pidOf(name);
            if (pid && processRuns(*pid) && isStandIn(*pid)) kill(*pid, SIGKILL);
        }
        if (helperRuns()) {
            std::istringstream children(
                slurp("/proc/" + std::to_string(helper_) + "/task/" + std::to_string(helper_) + "/children"));
            for (pid_t child; children >> child;) kill(child, SIGKILL);
            kill(helper_, SIGKILL);
            waitpid(helper_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    const fs::path& folder() const { return folder_; }
    const fs::path& exitCodeFile() const { return exitCodeFile_; }
    std::string reportedExitCode() const { return slurp(exitCodeFile()); }
    std::string standardError() const { return slurp(standardErrorFile()); }
    // strace marks every call it failed: a row whose fault never hit would
    // otherwise pass or fail for another reason.
    bool faultInjected() const { return slurp(traceLog()).find("(INJECTED)") != std::string::npos; }
    pid_t helper() const { return helper_; }

    std::optional<pid_t> pidOf(const std::string& name) const {
        const std::string text = slurp(folder_ / (name + ".pid"));
        if (text.empty()) return std::nullopt;
        return static_cast<pid_t>(std::stol(text));
    }
    // Waits until the stand-in has written its pid, after every application's.
    bool waitForStart() const {
        return eventually([&] { return pidOf("loader").has_value(); }, 5s);
    }

    bool helperRuns() {
        if (exitStatus_) return false;
        int status = 0;
        if (waitpid(helper_, &status, WNOHANG) == helper_) exitStatus_ = status;
        return !exitStatus_;
    }
    // The helper's exit code, or -1 if it still runs after `timeout` or was killed.
    int waitForHelperExit(std::chrono::milliseconds timeout) {
        if (!eventually([&] { return !helperRuns(); }, timeout)) return -1;
        return WIFEXITED(*exitStatus_) ? WEXITSTATUS(*exitStatus_) : -1;
    }

private:
    std::vector<std::string> straceCommand(const RunOptions& options) const {
        std::vector<std::string> command;
        std::string calls;
        for (const auto& fault : options.inject)
            calls += (calls.empty() ? "" : ",") + fault.substr(0, fault.find(':'));
        // Under the sanitizers the runtime preloaded for the helper is not
        // for strace itself, and the leak checker cannot work in a process
        // that strace traces (elsewhere the variable changes nothing).
        const char* preload = std::getenv("LD_PRELOAD");
        const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
        if (preload != nullptr) command = {"env", "-u", "LD_PRELOAD"};
        command.insert(command.end(), {"strace", "-qq", "-o", traceLog().string(), "-e", "trace=" + calls});
        if (preload != nullptr) command.insert(command.end(), {"-E", std::string("LD_PRELOAD=") + preload});
        command.insert(command.end(),
                       {"-E", std::string("ASAN_OPTIONS=") +
                                  (sanitizerOptions != nullptr ? sanitizerOptions : "") + ":detect_leaks=0"});
        if (options.followChildren) command.push_back("-f");
        for (const auto& fault : options.inject) command.insert(command.end(), {"-e", "inject=" + fault});
        return command;
    }
    fs::path standardErrorFile() const { return folder_ / "helper.stderr"; }
    fs::path traceLog() const { return folder_ / "strace.log"; }

    fs::path folder_;
    fs::path exitCodeFile_;
    pid_t helper_ = -1;
    std::optional<int> exitStatus_;
};

class LoaderExitCode : public testing::TestWithParam<int> {};

TEST_P(LoaderExitCode, IsReportedUnchangedInTheFileAndAsTheHelpersOwn) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    SessionRun run({std::to_string(GetParam())});
    EXPECT_EQ(run.waitForHelperExit(5s), GetParam());
    EXPECT_EQ(run.reportedExitCode(), std::to_string(GetParam()) + "\n");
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
    ASSERT_TRUE(eventually([&] { return !processRuns(loader); }, 5s));
    ASSERT_TRUE(eventually([&] { return run.reportedExitCode() == "0\n"; }, 5s));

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
    EXPECT_EQ(run.reportedExitCode(), "0\n");
}

INSTANTIATE_TEST_SUITE_P(SessionClient, TerminationRequest, testing::Values(SIGTERM, SIGHUP, SIGINT));

TEST(SessionClient, KillsAnApplicationThatIgnoresSigtermAfterTheGracePeriod) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    SessionRun run({"3", "stubborn"});
    ASSERT_TRUE(run.waitForStart());
    const pid_t application = *run.pidOf("stubborn");
    ASSERT_TRUE(eventually([&] { return run.reportedExitCode() == "3\n"; }, 5s));

    kill(run.helper(), SIGTERM);
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(processRuns(application)) << "SIGTERM is ignored, SIGKILL comes after the grace period";
    EXPECT_TRUE(run.helperRuns());
    EXPECT_EQ(run.waitForHelperExit(7s), 3);
    EXPECT_FALSE(processRuns(application));
}

TEST(SessionClient, ALoaderThatCannotStartEndsTheHelperWithoutAnExitCodeFile) {
    if (!testsupport::spawnReportsExecFailures()) GTEST_SKIP() << testsupport::spawnUnderEmulation;
    SessionRun run({"0"}, {.loader = "/nonexistent/kt7-loader"});
    EXPECT_EQ(run.waitForHelperExit(5s), 127);
    EXPECT_FALSE(fs::exists(run.exitCodeFile()));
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
    // A stand-in that ran writes its pid, then ends with 0, which would be reported.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(run.pidOf("loader").has_value()) << "the loader was started";
    EXPECT_FALSE(fs::exists(run.exitCodeFile()));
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
    EXPECT_EQ(run.reportedExitCode(), std::string(row.loaderExitCode) + "\n");
    EXPECT_FALSE(processRuns(application)) << row.application << " left running";
}

INSTANTIATE_TEST_SUITE_P(SessionClient, BrokenWaitForSignals,
                         testing::Values(BrokenWait{"child", "0"}, BrokenWait{"stubborn", "3"}),
                         [](const testing::TestParamInfo<BrokenWait>& info) {
                             return std::string(info.param.application);
                         });

// The exit-code file cannot be written: nothing of it may be left, not even
// the temporary, the line says why, and the helper still exits with the
// loader's code.
struct ExitCodeFileFault {
    const char* name;
    std::string exitCodeFile;  // inside the run's folder
    std::vector<std::string> inject;
    std::string reason;
};

void PrintTo(const ExitCodeFileFault& row, std::ostream* out) {
    *out << row.name;
}

class UnwritableExitCodeFile : public testing::TestWithParam<ExitCodeFileFault> {};

TEST_P(UnwritableExitCodeFile, LeavesNoFileAndSaysWhy) {
    if (!testsupport::canBeChildSubreaper()) GTEST_SKIP() << testsupport::subreaperUnderEmulation;
    const ExitCodeFileFault& row = GetParam();
    SessionRun run({"3"}, {.exitCodeFile = row.exitCodeFile, .inject = row.inject});
    EXPECT_EQ(run.waitForHelperExit(10s), 3) << run.standardError();
    if (!row.inject.empty()) {
        EXPECT_TRUE(run.faultInjected());
    }
    EXPECT_EQ(run.standardError(), "session-client: cannot write the loader's exit code to " +
                                       run.exitCodeFile().string() + ": " + row.reason + "\n");
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(run.folder()))
        if (entry.path().filename().string().rfind("exit-code", 0) == 0) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    SessionClient, UnwritableExitCodeFile,
    testing::Values(
        ExitCodeFileFault{"missingFolder", "missing/exit-code", {}, "No such file or directory"},
        ExitCodeFileFault{"write", "exit-code", {"write:error=ENOSPC:when=1"}, "No space left on device"},
        ExitCodeFileFault{"fsync", "exit-code", {"fsync:error=EIO:when=1"}, "Input/output error"},
        ExitCodeFileFault{"rename", "exit-code", {"rename:error=EIO:when=1"}, "Input/output error"}),
    [](const testing::TestParamInfo<ExitCodeFileFault>& info) { return std::string(info.param.name); });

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
