// The processes below a given process, found through the parent links in
// /proc. A process that called setsid() or left its process group is still
// found, since only its parent link counts.
#pragma once

#include <sys/types.h>

#include <vector>

namespace session {

// Living descendants of `ancestor` (children, their children, ...), zombies
// left out. A snapshot: processes may start or end while it is taken.
std::vector<pid_t> livingDescendants(pid_t ancestor);

// Those living descendants that a stop signal holds (state T, not a
// tracer's stop), the only ones a SIGCONT is for.
std::vector<pid_t> stoppedDescendants(pid_t ancestor);

// Whether a stop signal holds `pid`.
bool isStopped(pid_t pid);

}  // namespace session
