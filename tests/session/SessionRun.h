// session-client run for real, in a folder of its own, with a small program
// standing in for the loader (tests/programs/kt7_session_stand_in.cpp).
#pragma once

#include <fcntl.h>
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

#include "BuildPaths.h"
#include "tests/support/Eventually.h"
#include "tests/support/ProcessProbes.h"

extern char** environ;

namespace sessiontest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string standInPath = std::string(KT7_TEST_BINARY_DIR) + "/kt7_session_stand_in";

using testsupport::eventually;

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Running and not a zombie.
inline bool processRuns(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t nameEnd = line.rfind(')');
    return nameEnd != std::string::npos && nameEnd + 2 < line.size() && line[nameEnd + 2] != 'Z';
}

// Ended and reaped: nothing of it is left, not even a zombie.
inline bool processGone(pid_t pid) {
    return !fs::exists("/proc/" + std::to_string(pid));
}

// A stand-in of this run: it, its copies under other names (a release
// installed or kept) and its applications are started with the run's folder
// as their first argument. When binfmt_misc hands a program to an emulator
// (the ARM test runs under qemu-user), the emulator's path comes first, then
// the program's, so the folder is looked for among the first three words.
inline bool isStandInOf(pid_t pid, const fs::path& folder) {
    std::istringstream commandLine(slurp("/proc/" + std::to_string(pid) + "/cmdline"));
    std::string word;
    for (int i = 0; i < 3 && std::getline(commandLine, word, '\0'); ++i)
        if (word == folder.string()) return true;
    return false;
}

// The processor time a process has used so far (user and system), in clock ticks.
inline long processorTicks(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return -1;
    std::istringstream fields(stat.substr(nameEnd + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i < 14; ++i) fields >> field;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// How a SessionRun starts the helper.
struct RunOptions {
    std::string loader = standInPath;
    // strace's inject specs for the helper; none: no strace.
    std::vector<std::string> inject = {};
    // Whether the faults reach the helper's children too (strace -f).
    bool followChildren = false;
    // Variables for the helper, before the test's own environment.
    std::vector<std::string> environment = {};
};

// One session-client with the stand-in loader, in a folder of its own that
// receives the pid files, the helper's standard error and strace's log.
class SessionRun {
public:
    explicit SessionRun(const std::vector<std::string>& standInArguments, const RunOptions& options = {}) {
        std::string pattern = (fs::temp_directory_path() / "kt7-session-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        folder_ = pattern;
        std::vector<std::string> argv;
        if (!options.inject.empty()) argv = straceCommand(options);
        argv.insert(argv.end(), {KT7_SESSION_CLIENT_PATH, options.loader, folder_.string()});
        argv.insert(argv.end(), standInArguments.begin(), standInArguments.end());
        std::vector<std::string> environment = options.environment;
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
        for (const char* name : {"loader", "child", "setsid", "doublefork", "stubborn", "tidy"}) {
            const std::optional<pid_t> pid = pidOf(name);
            if (pid && processRuns(*pid) && isStandInOf(*pid, folder_)) kill(*pid, SIGKILL);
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
    pid_t helper_ = -1;
    std::optional<int> exitStatus_;
};

}  // namespace sessiontest
