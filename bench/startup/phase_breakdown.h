// Turns a program's phase log (phase_log.h) into the breakdown of its way to
// the first frame. The presenting thread's time from execve to the end of its
// first swap is cut into consecutive segments, each named by what the
// outermost intercepted call around it was (X connection, EGL's start, a
// picture's decoding or upload, a wait on another thread, file work by kind of
// file, the swap) or, between such calls, by where the program was (before
// main, before X, making its window, after EGL before the swap); the segments
// add up to the whole. Other threads' decoding and waits are given beside it.
#pragma once

#include <string>
#include <vector>

struct PhaseEvent {
    std::string kind;
    int thread = 0;
    long long wall = 0;
    long long processor = 0;
    long value = 0;
    std::string detail;
};

struct PhaseRow {
    std::string label;
    long long wallNanoseconds = 0;
    long long processorNanoseconds = 0;
};

// The presenting thread is the one whose event "swap<" comes first.
std::vector<PhaseRow> breakDown(const std::vector<PhaseEvent>& events, long long execAt);

// The kind of file a path names, as the start's file work goes.
std::string fileCategory(const std::string& path);
