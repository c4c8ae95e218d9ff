#include "RunFromMemory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/files/write_all.h"

extern char** environ;

namespace session {

namespace {

const char* const variable = "KT7_SESSION_RUN_FROM_MEMORY";

// What /proc/self/exe names: a memory file shows as "/memfd:NAME (deleted)".
bool runsFromMemory() {
    char target[256];
    const ssize_t length = readlink("/proc/self/exe", target, sizeof target - 1);
    if (length <= 0) return false;
    return std::string(target, static_cast<std::size_t>(length)).rfind("/memfd:", 0) == 0;
}

// The program's own name, for its memory file and its one line.
std::string programName(char** argv) {
    const std::string path = argv[0] != nullptr ? argv[0] : "";
    const std::string name = path.substr(path.rfind('/') + 1);
    return name.empty() ? "program" : name;
}

// The program's bytes in a new sealed memory file; -1 with errno for none.
int copyIntoMemory(const std::string& name) {
    const int program = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (program < 0) return -1;
    // Closed by the exec, which keeps what it runs open on its own.
    const int copy = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
    int error = copy < 0 ? errno : 0;
    char buffer[64 * 1024];
    while (error == 0) {
        const ssize_t got = read(program, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        error = platform::files::writeAll(copy, buffer, static_cast<std::size_t>(got));
    }
    close(program);
    // Sealed, nothing can change what runs, not even root through /proc.
    if (error == 0 && fcntl(copy, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        error = errno;
    if (error == 0) return copy;
    if (copy >= 0) close(copy);
    errno = error;
    return -1;
}

}  // namespace

void runFromMemoryIfAsked(char** argv) {
    const char* asked = std::getenv(variable);
    if (asked == nullptr || std::strcmp(asked, "1") != 0) return;
    // The copy must not copy itself again, nor the loader see the variable.
    unsetenv(variable);
    if (runsFromMemory()) return;
    const std::string name = programName(argv);
    const int copy = copyIntoMemory(name);
    if (copy >= 0) {
        fexecve(copy, argv, environ);
        const int error = errno;
        close(copy);
        errno = error;
    }
    std::fprintf(stderr, "%s: cannot run from a copy in memory: %s; running from the installed file\n",
                 name.c_str(), std::strerror(errno));
}

}  // namespace session
