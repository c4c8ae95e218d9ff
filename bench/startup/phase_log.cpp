/*
 * Keeps the events in a static array where each mark claims its slot by raising an atomic counter,
 * so threads never write to the same one. Writing the log out first closes it to new marks, then
 * prints the filled slots in the order they were claimed, which can differ slightly from time
 * order between threads.
 */
#include "phase_log.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace phase {
namespace {

struct Event {
    const char* kind;
    int thread;
    long long wall;
    long long processor;
    long value;
    char detail[48];
};

constexpr int capacity = 8192;
// Zeroed before any code runs, so marks made ahead of main find it ready and a null kind means a
// slot not yet filled.
Event events[capacity];
std::atomic<int> used{0};
std::atomic<bool> published{false};

long long nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

}  // namespace

bool enabled() {
    static const bool on = std::getenv("KT7_PHASE_MARKS") != nullptr;
    return on;
}

void mark(const char* kind, long value, const char* detail) {
    if (!enabled() || published.load(std::memory_order_relaxed)) return;
    const int slot = used.fetch_add(1, std::memory_order_relaxed);
    // The counter keeps rising past the end, which is why writeAll limits its count.
    if (slot >= capacity) return;
    Event& event = events[slot];
    event.kind = kind;
    event.thread = static_cast<int>(gettid());
    event.value = value;
    event.detail[0] = '\0';
    if (detail != nullptr) {
        // The end of a path names it best.
        const std::size_t length = std::strlen(detail);
        // Keeps 47 characters: a path of 60 loses its first 13. Blanks become underscores because
        // they separate the fields of a line.
        const std::size_t keep = sizeof event.detail - 1;
        std::strcpy(event.detail, length > keep ? detail + (length - keep) : detail);
        for (char* c = event.detail; *c != '\0'; ++c) {
            if (*c == ' ' || *c == '\n' || *c == '\t') *c = '_';
        }
    }
    event.processor = nanoseconds(CLOCK_THREAD_CPUTIME_ID);
    event.wall = nanoseconds(CLOCK_MONOTONIC);
}

void writeAll(int fd) {
    // Set before the first write, so that the writes below cannot add marks themselves.
    published = true;
    const int count = used.load() < capacity ? used.load() : capacity;
    char line[160];
    for (int i = 0; i < count; ++i) {
        const Event& event = events[i];
        if (event.kind == nullptr) continue;  // taken by a thread still writing it
        const int length = std::snprintf(line, sizeof line, "ev %s %d %lld %lld %ld %s\n", event.kind,
                                         event.thread, event.wall, event.processor, event.value,
                                         event.detail[0] != '\0' ? event.detail : "-");
        if (length > 0 && write(fd, line, static_cast<std::size_t>(length)) != length) return;
    }
}

}  // namespace phase
