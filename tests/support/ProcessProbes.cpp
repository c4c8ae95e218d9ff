/*
 * Each probe makes the process call for real and answers from its result, then reaps the child or
 * puts the old setting back.
 */
#include "tests/support/ProcessProbes.h"

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace testsupport {

bool spawnReportsExecFailures() {
    std::string program = "/nonexistent-kt7-spawn-probe/program";
    char* arguments[] = {program.data(), nullptr};
    pid_t child = -1;
    const int error = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ);
    if (error == 0) {
        // A signal can interrupt the wait with EINTR; without the retry the child would stay
        // behind as a zombie.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return error != 0;
}

bool canBeChildSubreaper() {
    int was = 0;
    if (::prctl(PR_GET_CHILD_SUBREAPER, &was) != 0) return false;
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
    ::prctl(PR_SET_CHILD_SUBREAPER, was);
    return true;
}

}  // namespace testsupport
