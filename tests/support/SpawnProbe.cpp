/*
 * Runs posix_spawn once on a missing program and turns its return value into a yes or no.
 */
#include "tests/support/SpawnProbe.h"

#include <spawn.h>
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
        // A signal can interrupt waitpid, so EINTR retries; giving up there would leave a zombie.
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    return error != 0;
}

}  // namespace testsupport
