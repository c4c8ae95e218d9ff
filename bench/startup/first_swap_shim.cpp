// Preloaded into a program by first_frame_run: at the program's first
// eglSwapBuffers the frame is presented, then the time, the peak resident
// memory so far and the processor time used by all its threads are written to
// the runner's pipe and the process ends at once, so neither program's
// teardown counts. With KT7_PHASE_MARKS set, the phase log of the calls that
// led there follows (phase_marks.cpp), each event on a line of its own.
//   KT7_FIRST_SWAP_FD  the pipe's write end (inherited through exec)
//   KT7_PHASE_MARKS    set: record the phase log
#include <EGL/egl.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "phase_log.h"

namespace {

long peakResidentKilobytes() {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return -1;
    long kilobytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kilobytes = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(status);
    return kilobytes;
}

}  // namespace

extern "C" EGLBoolean eglSwapBuffers(EGLDisplay display, EGLSurface surface) {
    using Swap = EGLBoolean (*)(EGLDisplay, EGLSurface);
    const auto realSwap = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "eglSwapBuffers"));
    phase::mark("swap<");
    const EGLBoolean presented = realSwap != nullptr && realSwap(display, surface);
    phase::mark("swap>");
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* fd = std::getenv("KT7_FIRST_SWAP_FD");
    if (fd == nullptr) return presented;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long long processorMicroseconds = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL +
                                            usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    // The presenting thread's own share: the path to the frame, without the
    // work other threads did beside it.
    rusage own{};
    getrusage(RUSAGE_THREAD, &own);
    const long long ownMicroseconds =
        (own.ru_utime.tv_sec + own.ru_stime.tv_sec) * 1000000LL + own.ru_utime.tv_usec + own.ru_stime.tv_usec;
    char report[160];
    const int length =
        std::snprintf(report, sizeof report, "swap %lld %ld %d %lld %lld\n",
                      static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                      peakResidentKilobytes(), presented ? 1 : 0, processorMicroseconds, ownMicroseconds);
    if (write(std::atoi(fd), report, static_cast<size_t>(length)) != length) _exit(70);
    phase::writeAll(std::atoi(fd));
    _exit(0);
}
