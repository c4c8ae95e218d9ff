// Starting applications: CreateProcessW over posix_spawn, and the handles it
// hands out.
//
// The application is the program at the host path of its device path,
// started without a shell and without arguments (argv[0] is that host path),
// with the loader's environment and working directory, every signal at its
// default disposition, nothing blocked, and no descriptor of the loader's
// but 0, 1 and 2. The loader outlives the application by up to two minutes,
// so each child is waited for by a small thread of its own: it never becomes
// a zombie, and no other wait in the process is disturbed (only that child's
// status is collected, and SIGCHLD is left as it is).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "platform/files/host_errors.h"
#include "platform/files/host_path.h"
#include "platform/system/real_calls.h"
#include "platform/system/start_signal.h"
#include "platform/win32.h"

extern char** environ;

namespace platform::files {
namespace {

// Process and thread handles are tokens: the loader never waits on them, it
// only may close them.
std::mutex handlesMutex;
std::set<std::uintptr_t>& liveHandles() {
    static std::set<std::uintptr_t> handles;
    return handles;
}

HANDLE newHandle() {
    static std::uintptr_t next = 0x10000;
    std::lock_guard<std::mutex> lock(handlesMutex);
    next += 4;
    liveHandles().insert(next);
    return reinterpret_cast<HANDLE>(next);
}

#if !(defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34)))
// Without a close-from action, every descriptor above 2 is marked
// close-on-exec before the start.
void markDescriptorsCloseOnExec() {
    DIR* descriptors = ::opendir("/proc/self/fd");
    if (descriptors == nullptr) return;
    const int own = ::dirfd(descriptors);
    while (const dirent* entry = ::readdir(descriptors)) {
        const int descriptor = std::atoi(entry->d_name);
        if (descriptor > 2 && descriptor != own) {
            ::fcntl(descriptor, F_SETFD, ::fcntl(descriptor, F_GETFD) | FD_CLOEXEC);
        }
    }
    ::closedir(descriptors);
}
#endif

void reapWhenItEnds(pid_t child) {
    try {
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child is collected when the loader ends.
    }
}

int spawn(const std::string& program, const std::string* workingDirectory, pid_t& child) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (int error = ::posix_spawn_file_actions_init(&actions); error != 0) return error;
    if (int error = ::posix_spawnattr_init(&attributes); error != 0) {
        ::posix_spawn_file_actions_destroy(&actions);
        return error;
    }
    sigset_t everySignal;
    sigset_t noSignal;
    ::sigfillset(&everySignal);
    ::sigdelset(&everySignal, SIGKILL);
    ::sigdelset(&everySignal, SIGSTOP);
    ::sigemptyset(&noSignal);
    int error = ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    if (error == 0) error = ::posix_spawnattr_setsigdefault(&attributes, &everySignal);
    if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes, &noSignal);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#else
    markDescriptorsCloseOnExec();
#endif
    if (error == 0 && workingDirectory != nullptr) {
        error = ::posix_spawn_file_actions_addchdir_np(&actions, workingDirectory->c_str());
    }
    if (error == 0) {
        char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
        error = ::posix_spawn(&child, program.c_str(), &actions, &attributes, arguments, environ);
    }
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return error;
}

}  // namespace
}  // namespace platform::files

BOOL platform::real::CreateProcessW(LPCWSTR applicationName, LPWSTR /*commandLine*/,
                                    SECURITY_ATTRIBUTES* /*processAttributes*/,
                                    SECURITY_ATTRIBUTES* /*threadAttributes*/, BOOL /*inheritHandles*/,
                                    DWORD /*creationFlags*/, LPVOID /*environment*/, LPCWSTR currentDirectory,
                                    STARTUPINFOW* /*startupInfo*/, PROCESS_INFORMATION* processInformation) {
    using namespace platform::files;
    std::string program;
    if (!toHostPath(applicationName, program)) return FALSE;
    std::string workingDirectory;
    if (currentDirectory != nullptr && !toHostPath(currentDirectory, workingDirectory)) return FALSE;

    pid_t child = 0;
    const int error = spawn(program, currentDirectory != nullptr ? &workingDirectory : nullptr, child);
    if (error != 0) {
        setLastErrorFromErrno(error);
        return FALSE;
    }
    reapWhenItEnds(child);
    // The supervisor hears of every program started, here rather than by a
    // call of the loader's own: the loader's code stays as it is written for
    // the device, which has no such call, and no road to a start can miss
    // telling it. The loader starts one program, its application, so this is
    // the sign that the loader has done its whole job; the application runs by
    // now (a failed execve is an error above).
    platform::system::tellSupervisorOfStartedApplication();
    if (processInformation != nullptr) {
        processInformation->hProcess = newHandle();
        processInformation->hThread = newHandle();
        processInformation->dwProcessId = static_cast<DWORD>(child);
        processInformation->dwThreadId = static_cast<DWORD>(child);
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    using namespace platform::files;
    std::lock_guard<std::mutex> lock(handlesMutex);
    if (liveHandles().erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
        setLastErrorWithoutHostError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
