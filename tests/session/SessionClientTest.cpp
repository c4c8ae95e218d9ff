// session-client run for real, with a small program standing in for the
// loader that starts applications in the ways real ones do.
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

// One session-client with the stand-in loader, in a folder of its own that
// receives the exit code and the pid files.
class SessionRun {
public:
    explicit SessionRun(const std::vector<std::string>& standInArguments, std::string loader = standInPath) {
        std::string pattern = (fs::temp_directory_path() / "kt7-session-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
        std::vector<std::string> argv = {KT7_SESSION_CLIENT_PATH, loader, folder_.string()};
        argv.insert(argv.end(), standInArguments.begin(), standInArguments.end());
        std::vector<std::string> environment = {"KT7_SESSION_EXIT_CODE_FILE=" + exitCodeFile().string()};
        for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
        std::vector<char*> argvPointers, environmentPointers;
        for (auto& word : argv) argvPointers.push_back(word.data());
        argvPointers.push_back(nullptr);
        for (auto& variable : environment) environmentPointers.push_back(variable.data());
        environmentPointers.push_back(nullptr);
        if (posix_spawn(&helper_, argv[0].c_str(), nullptr, nullptr, argvPointers.data(),
                        environmentPointers.data()) != 0)
            throw std::runtime_error("cannot start session-client");
    }

    ~SessionRun() {
        // End whatever this test started and left running, by pid.
        for (const char* name : {"loader", "child", "setsid", "doublefork", "stubborn"}) {
            const std::optional<pid_t> pid = pidOf(name);
            if (pid && processRuns(*pid) && isStandIn(*pid)) kill(*pid, SIGKILL);
        }
        if (helperRuns()) {
            kill(helper_, SIGKILL);
            waitpid(helper_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    fs::path exitCodeFile() const { return folder_ / "exit-code"; }
    std::string reportedExitCode() const { return slurp(exitCodeFile()); }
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
    fs::path folder_;
    pid_t helper_ = -1;
    std::optional<int> exitStatus_;
};

class LoaderExitCode : public testing::TestWithParam<int> {};

TEST_P(LoaderExitCode, IsReportedUnchangedInTheFileAndAsTheHelpersOwn) {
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
    // xinit signals as a whole.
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
    SessionRun run({"0"}, "/nonexistent/kt7-loader");
    EXPECT_EQ(run.waitForHelperExit(5s), 127);
    EXPECT_FALSE(fs::exists(run.exitCodeFile()));
}

}  // namespace
