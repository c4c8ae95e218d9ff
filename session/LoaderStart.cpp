#include "LoaderStart.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace session {

namespace {

// What the child reports when it does not reach the program.
struct ChildReport {
    int stage;
    int error;
};

// The file a program's name stands for: a name with a slash as it is, any
// other the first executable file of that name in PATH; empty for none.
// execvp() would hand a file that is no program (ENOEXEC) to a shell.
std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = folders.find(':', start);
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        if (end == std::string::npos) return {};
        start = end + 1;
    }
}

// Whether `variable` sets the name that `assignment` ("NAME=value") sets.
bool sameName(const std::string& variable, const std::string& assignment) {
    return variable.rfind(assignment.substr(0, assignment.find('=') + 1), 0) == 0;
}

[[noreturn]] void failInChild(int reportFd, LoaderStart::Stage stage) {
    const ChildReport report{static_cast<int>(stage), errno};
    // A short write is not possible for so few bytes on a pipe.
    [[maybe_unused]] const ssize_t written = write(reportFd, &report, sizeof report);
    _exit(127);
}

// Only calls that are safe after fork: the user was looked up before it.
[[noreturn]] void becomeLoader(const char* program, char* const argv[], char* const environment[],
                               const sigset_t& helperSignals, const SessionUser* user, int reportFd) {
    using Stage = LoaderStart::Stage;
    if (setpgid(0, 0) != 0) failInChild(reportFd, Stage::NotStarted);
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal)
        if (sigismember(&helperSignals, signal) == 1 && sigaction(signal, &byDefault, nullptr) != 0)
            failInChild(reportFd, Stage::NotStarted);
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) failInChild(reportFd, Stage::NotStarted);
    if (user != nullptr) {
        // Groups first: they can be set only while we are still root.
        if (setgroups(user->groups.size(), user->groups.data()) != 0 || setgid(user->gid) != 0 ||
            setuid(user->uid) != 0)
            failInChild(reportFd, Stage::NotUser);
        // A way back to root would give the loader the guard's folder.
        if (user->uid != 0 && setuid(0) == 0) {
            errno = EPERM;
            failInChild(reportFd, Stage::NotUser);
        }
        // As a login does for a home that is gone: the root folder.
        if (chdir(user->home.c_str()) != 0 && chdir("/") != 0) failInChild(reportFd, Stage::NotUser);
    }
    execve(program, argv, environment);
    failInChild(reportFd, Stage::NotStarted);
}

}  // namespace

LoaderStart startLoaderProcess(char* const argv[], std::vector<std::string> environment,
                               const sigset_t& helperSignals, const SessionUser* user) {
    LoaderStart start;
    const std::string program = findProgram(argv[0]);
    if (program.empty()) {
        start.stage = LoaderStart::Stage::NotStarted;
        start.error = ENOENT;
        return start;
    }
    if (user != nullptr) {
        // The user's variables win over the helper's own (root's HOME).
        for (const auto& own : user->environment)
            std::erase_if(environment,
                          [&own](const std::string& variable) { return sameName(variable, own); });
        environment.insert(environment.end(), user->environment.begin(), user->environment.end());
    }
    std::vector<char*> variables;
    for (auto& variable : environment) variables.push_back(variable.data());
    variables.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        start.stage = LoaderStart::Stage::NotForked;
        start.error = errno;
        return start;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        becomeLoader(program.c_str(), argv, variables.data(), helperSignals, user, report[1]);
    }
    close(report[1]);
    if (pid < 0) {
        start.stage = LoaderStart::Stage::NotForked;
        start.error = errno;
        close(report[0]);
        return start;
    }
    // Also here: a signal to the group must not find the child still in ours.
    setpgid(pid, pid);
    // The pipe closes at the exec; a report comes only from a child that did not get there.
    ChildReport childReport{};
    ssize_t got;
    do {
        got = read(report[0], &childReport, sizeof childReport);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got != static_cast<ssize_t>(sizeof childReport)) {
        start.pid = pid;
        return start;
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    start.stage = static_cast<LoaderStart::Stage>(childReport.stage);
    start.error = childReport.error;
    return start;
}

}  // namespace session
