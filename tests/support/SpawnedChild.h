#pragma once
// Processes of a test's own, ended by their id, and a display number that no
// server uses, for an X server of the test's own.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/Eventually.h"

extern char** environ;

namespace testsupport {

inline const std::string xvfbPath = "/usr/bin/Xvfb";

// A process of the test's own, ended by its id; its stderr goes to
// `standardError` when a file is named.
class Child {
public:
    Child(std::vector<std::string> arguments, const std::vector<std::string>& extraEnvironment = {},
          const std::string& standardError = "") {
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment(extraEnvironment);
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view inherited(*variable);
            // Under the sanitizers the tests preload their runtime, which an
            // uninstrumented X server must not get.
            if (arguments[0] == xvfbPath && inherited.starts_with("LD_PRELOAD=")) continue;
            // A variable given here replaces the inherited one, not just
            // precedes it: qemu-user keeps the last of two.
            const auto named = [&](const std::string& given) {
                const std::size_t equals = given.find('=');
                return inherited.substr(0, inherited.find('=') + 1) == given.substr(0, equals + 1);
            };
            if (std::any_of(extraEnvironment.begin(), extraEnvironment.end(), named)) continue;
            environment.emplace_back(inherited);
        }
        std::vector<char*> envp;
        for (auto& variable : environment) envp.push_back(variable.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!standardError.empty())
            posix_spawn_file_actions_addopen(&actions, 2, standardError.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // SIGTERM first: an X server ended so removes its lock file and socket,
    // and its display number is free again for the next run.
    ~Child() {
        if (pid_ <= 0 || exitStatus_) return;
        kill(pid_, SIGTERM);
        if (!exitCode(std::chrono::seconds(5)) && !exitStatus_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit code, once it ended within the timeout.
    std::optional<int> exitCode(std::chrono::milliseconds timeout) {
        testsupport::eventually(
            [&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_) exitStatus_ = status;
                return exitStatus_.has_value();
            },
            timeout);
        if (!exitStatus_ || !WIFEXITED(*exitStatus_)) return std::nullopt;
        return WEXITSTATUS(*exitStatus_);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exitStatus_;
};

// A display number that no server uses, for a server of the test's own.
// Tests that run side by side each have a display of their own (DISPLAY,
// tests/support/AllottedDisplayMain.cpp); the numbers tried here are that
// display's own ten from 1000 + 10 × its number, so two tests never take the
// same free number at the same moment.
inline std::string freeDisplay() {
    const char* own = std::getenv("DISPLAY");
    const int first = own != nullptr && own[0] == ':' ? 1000 + 10 * std::atoi(own + 1) : 150;
    for (int number = first; number < first + 10; ++number) {
        if (!std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock") &&
            !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            return ":" + std::to_string(number);
        }
    }
    return "";
}

}  // namespace testsupport
