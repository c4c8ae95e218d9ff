// Whether this machine's posix_spawn reports a program that cannot run.
//
// glibc's posix_spawn starts the child with clone(CLONE_VM | CLONE_VFORK), and
// the child hands a failed execve's error back through the memory it shares
// with its parent. qemu-user runs such a clone as a plain fork: the error
// stays in the child's copy, posix_spawn reports success, and the child ends
// with 127. A kernel on the device shares the memory, so there a program that
// cannot run is refused by CreateProcessW. The tests of that refusal ask this
// first and are skipped, naming the reason, where the answer is no (the ARM
// test runs under qemu-user); every other test of starting programs runs.
#pragma once

namespace testsupport {

// Spawns a program that does not exist (and reaps the child when there is
// one): true when posix_spawn returned the error.
bool spawnReportsExecFailures();

inline constexpr const char* spawnUnderEmulation =
    "posix_spawn here cannot report a failed execve (qemu-user runs glibc's "
    "clone(CLONE_VM | CLONE_VFORK) as a fork), so a program that cannot run looks started";

}  // namespace testsupport
