// The shim's record of what a program did on its way to the first frame: a
// fixed array of stamped events (thread, monotonic time, that thread's
// processor time), appended lock-free from any thread, written out in one go
// at the first swap. Recording is on only when KT7_PHASE_MARKS is set, so the
// timed runs pay nothing for it but one test per intercepted call.
#pragma once

namespace phase {

bool enabled();

// kind: a static string ("xopen<", "decode>", "file<"...); value: a number
// that goes with it (a descriptor, a result); detail: a path or a size, cut to
// its last characters, or null.
void mark(const char* kind, long value = 0, const char* detail = nullptr);

// Writes every event as a line "ev KIND TID WALL_NS CPU_NS VALUE DETAIL".
void writeAll(int fd);

}  // namespace phase
