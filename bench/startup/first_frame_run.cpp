// Runs a program once with first_swap_shim preloaded and prints
// "MICROSECONDS KILOBYTES PROCESSOR_MICROSECONDS THREAD_MICROSECONDS": the
// time from just before its execve to the end of its first eglSwapBuffers, its
// peak resident memory at that moment, and the processor time all its threads,
// and the presenting thread alone, had used by then.
// Both clock readings are CLOCK_MONOTONIC and both are taken in the child
// process itself (here before execve, in the shim after the swap), so fork and
// the runner's own scheduling do not count. The program's output goes to
// /dev/null. Exit code 1 when the program ended without presenting a frame.
// With --phases FILE the shim also records the calls on the way to that swap,
// and their breakdown (phase_breakdown.h) is appended to FILE: a line "run",
// then one line "phase<TAB>LABEL<TAB>WALL_US<TAB>PROCESSOR_US" per phase.
//   first_frame_run [--phases FILE] SHIM PROGRAM [ARGUMENTS...]
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "phase_breakdown.h"

int main(int argc, char** argv) {
    const char* phasesFile = nullptr;
    if (argc > 2 && std::strcmp(argv[1], "--phases") == 0) {
        phasesFile = argv[2];
        argv += 2;
        argc -= 2;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s [--phases FILE] SHIM PROGRAM [ARGUMENTS...]\n", argv[0]);
        return 64;
    }
    int channel[2];
    if (pipe(channel) != 0) return 1;
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        close(channel[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        dup2(quiet, STDERR_FILENO);
        setenv("LD_PRELOAD", argv[1], 1);
        setenv("KT7_FIRST_SWAP_FD", std::to_string(channel[1]).c_str(), 1);
        if (phasesFile != nullptr) setenv("KT7_PHASE_MARKS", "1", 1);
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        const std::string line =
            "exec " + std::to_string(static_cast<long long>(start.tv_sec) * 1000000000LL + start.tv_nsec) +
            "\n";
        if (write(channel[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) _exit(71);
        execv(argv[2], argv + 2);
        _exit(72);
    }
    close(channel[1]);
    std::string reports;
    char buffer[256];
    for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0) reports.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    waitpid(child, &status, 0);

    long long execAt = -1, swapAt = -1;
    long kilobytes = -1;
    int presented = 0;
    long long processor = -1, thread = -1;
    std::vector<PhaseEvent> events;
    std::istringstream lines(reports);
    for (std::string word; lines >> word;) {
        if (word == "exec") lines >> execAt;
        if (word == "swap") lines >> swapAt >> kilobytes >> presented >> processor >> thread;
        if (word == "ev") {
            PhaseEvent event;
            lines >> event.kind >> event.thread >> event.wall >> event.processor >> event.value >>
                event.detail;
            events.push_back(event);
        }
    }
    if (execAt < 0 || swapAt < 0 || presented != 1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: no frame presented (status %d)\n", argv[2], status);
        return 1;
    }
    if (phasesFile != nullptr) {
        FILE* out = std::fopen(phasesFile, "a");
        if (out == nullptr) return 1;
        std::fprintf(out, "run\n");
        for (const PhaseRow& row : breakDown(events, execAt)) {
            std::fprintf(out, "phase\t%s\t%lld\t%lld\n", row.label.c_str(), row.wallNanoseconds / 1000,
                         row.processorNanoseconds / 1000);
        }
        std::fclose(out);
    }
    std::printf("%lld %ld %lld %lld\n", (swapAt - execAt) / 1000, kilobytes, processor, thread);
    return 0;
}
