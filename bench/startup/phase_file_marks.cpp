// File calls intercepted in the preloaded shim and stamped into the phase
// log with their paths; the descriptors they open are followed through the
// later calls on them (a program's sockets and pipes are not file work).
// Each forwards to the real function.
//
// The program and this shim are built with 64-bit file offsets: the C
// library's headers then name fopen, pread, stat and the like by their ...64
// symbols, which are the ones the program calls, so the definitions of fopen
// and pread below are those of fopen64 and pread64. The headers that declare
// open and stat are left out: their declarations would clash with these.
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>

#include <atomic>
#include <cstdarg>

#include "phase_forward.h"
#include "phase_log.h"

namespace {

// Descriptors opened by a path, so that their later calls are file work too
// (a program's sockets and pipes are not).
constexpr int trackedLimit = 4096;
std::atomic<bool> tracked[trackedLimit];

void track(int fd, bool on) {
    if (fd >= 0 && fd < trackedLimit) tracked[fd] = on;
}

bool isTracked(int fd) {
    return fd >= 0 && fd < trackedLimit && tracked[fd];
}

// One call on a path: marked around, its descriptor (when it returns one) tracked.
template <class Call>
auto pathCall(const char* path, bool opens, Call&& call) {
    if (!phase::enabled()) return call();
    phase::mark("file<", 0, path);
    const auto result = call();
    if (opens) track(static_cast<int>(result), result >= 0);
    phase::mark(opens ? "open>" : "file>", static_cast<long>(result), path);
    return result;
}

template <class Call>
auto descriptorCall(int fd, bool closes, Call&& call) {
    if (!phase::enabled() || !isTracked(fd)) return call();
    phase::mark("fdfile<", fd);
    const auto result = call();
    if (closes) track(fd, false);
    phase::mark("fdfile>", fd);
    return result;
}

}  // namespace

extern "C" {

struct stat;

int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = va_arg(rest, unsigned);
    va_end(rest);
    return pathCall(path, true,
                    [&] { return REAL(int (*)(const char*, int, ...), "open")(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = va_arg(rest, unsigned);
    va_end(rest);
    return pathCall(path, true,
                    [&] { return REAL(int (*)(const char*, int, ...), "open64")(path, flags, mode); });
}

int openat(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = va_arg(rest, unsigned);
    va_end(rest);
    return pathCall(path, true, [&] {
        return REAL(int (*)(int, const char*, int, ...), "openat")(folder, path, flags, mode);
    });
}

int openat64(int folder, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const unsigned mode = va_arg(rest, unsigned);
    va_end(rest);
    return pathCall(path, true, [&] {
        return REAL(int (*)(int, const char*, int, ...), "openat64")(folder, path, flags, mode);
    });
}

FILE* fopen(const char* path, const char* mode) {
    if (!phase::enabled()) return REAL(FILE * (*)(const char*, const char*), "fopen")(path, mode);
    phase::mark("file<", 0, path);
    FILE* file = REAL(FILE * (*)(const char*, const char*), "fopen")(path, mode);
    if (file != nullptr) track(fileno(file), true);
    phase::mark("open>", file != nullptr ? fileno(file) : -1, path);
    return file;
}

int fclose(FILE* file) {
    const int fd = file != nullptr ? fileno(file) : -1;
    return descriptorCall(fd, true, [&] { return REAL(int (*)(FILE*), "fclose")(file); });
}

int stat(const char* path, struct stat* status) {
    return pathCall(path, false,
                    [&] { return REAL(int (*)(const char*, struct stat*), "stat")(path, status); });
}

// The program is built with 64-bit file offsets: its stat calls are these.
int stat64(const char* path, struct stat* status) {
    return pathCall(path, false,
                    [&] { return REAL(int (*)(const char*, struct stat*), "stat64")(path, status); });
}

int lstat64(const char* path, struct stat* status) {
    return pathCall(path, false,
                    [&] { return REAL(int (*)(const char*, struct stat*), "lstat64")(path, status); });
}

int fstat64(int fd, struct stat* status) {
    return descriptorCall(fd, false, [&] { return REAL(int (*)(int, struct stat*), "fstat64")(fd, status); });
}

int lstat(const char* path, struct stat* status) {
    return pathCall(path, false,
                    [&] { return REAL(int (*)(const char*, struct stat*), "lstat")(path, status); });
}

int access(const char* path, int mode) {
    return pathCall(path, false, [&] { return REAL(int (*)(const char*, int), "access")(path, mode); });
}

int mkdir(const char* path, unsigned mode) {
    return pathCall(path, false, [&] { return REAL(int (*)(const char*, unsigned), "mkdir")(path, mode); });
}

int rename(const char* from, const char* to) {
    return pathCall(to, false, [&] { return REAL(int (*)(const char*, const char*), "rename")(from, to); });
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    return pathCall(to, false, [&] {
        return REAL(int (*)(int, const char*, int, const char*, int), "linkat")(fromFolder, from, toFolder,
                                                                                to, flags);
    });
}

int close(int fd) {
    return descriptorCall(fd, true, [&] { return REAL(int (*)(int), "close")(fd); });
}

int fstat(int fd, struct stat* status) {
    return descriptorCall(fd, false, [&] { return REAL(int (*)(int, struct stat*), "fstat")(fd, status); });
}

ssize_t read(int fd, void* buffer, size_t size) {
    return descriptorCall(fd, false,
                          [&] { return REAL(ssize_t(*)(int, void*, size_t), "read")(fd, buffer, size); });
}

ssize_t write(int fd, const void* buffer, size_t size) {
    return descriptorCall(
        fd, false, [&] { return REAL(ssize_t(*)(int, const void*, size_t), "write")(fd, buffer, size); });
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    return descriptorCall(fd, false, [&] {
        return REAL(ssize_t(*)(int, void*, size_t, off_t), "pread")(fd, buffer, size, offset);
    });
}

int fsync(int fd) {
    return descriptorCall(fd, false, [&] { return REAL(int (*)(int), "fsync")(fd); });
}

int flock(int fd, int operation) {
    return descriptorCall(fd, false, [&] { return REAL(int (*)(int, int), "flock")(fd, operation); });
}

int fchmod(int fd, unsigned mode) {
    return descriptorCall(fd, false, [&] { return REAL(int (*)(int, unsigned), "fchmod")(fd, mode); });
}

}  // extern "C"
