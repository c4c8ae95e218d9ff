// The helper runs from a copy of itself in memory. An update replaces the
// installed file while the session goes on, and a program that runs from a
// replaced file keeps the root file system from being made read-only again
// after the update (the kernel keeps the old file until the program ends).
// The loader already runs from the guard's folder and its applications from
// the device root; this takes the helper, and the display's blanker, off the
// root too.
#pragma once

namespace session {

// With KT7_SESSION_RUN_FROM_MEMORY=1, and not yet in memory: copies the
// running program into a sealed memory file and executes that, with the same
// arguments and environment but for the variable. Returns only when it does
// not (not asked, already in memory, or a step failed, which is said in one
// line): the helper then goes on from its file.
void runFromMemoryIfAsked(char** argv);

}  // namespace session
