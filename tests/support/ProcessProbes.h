// What this machine's process calls can do, for the tests that need a kernel
// feature which qemu-user (the ARM test runs) lacks. Such a test asks first
// and is skipped, naming the reason, where the answer is no; on the device
// and on a native machine the answer is yes and the test runs.
#pragma once

namespace testsupport {

// Spawns a program that does not exist (and reaps the child when there is
// one): true when posix_spawn returned the error.
//
// glibc's posix_spawn starts the child with clone(CLONE_VM | CLONE_VFORK), and
// the child hands a failed execve's error back through the memory it shares
// with its parent. qemu-user runs such a clone as a plain fork: the error
// stays in the child's copy, posix_spawn reports success, and the child ends
// with 127.
bool spawnReportsExecFailures();

inline constexpr const char* spawnUnderEmulation =
    "posix_spawn here cannot report a failed execve (qemu-user runs glibc's "
    "clone(CLONE_VM | CLONE_VFORK) as a fork), so a program that cannot run looks started";

// Whether prctl(PR_SET_CHILD_SUBREAPER) works (the probe sets it back). The
// session helper needs it to keep the orphans of the session as its
// children; qemu-user 7.2 refuses it with EINVAL.
bool canBeChildSubreaper();

inline constexpr const char* subreaperUnderEmulation =
    "prctl(PR_SET_CHILD_SUBREAPER) is refused here (qemu-user does not emulate it), so the "
    "session helper cannot keep orphaned applications as its children";

}  // namespace testsupport
