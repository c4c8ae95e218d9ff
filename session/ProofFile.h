// The start's proof, published for the system. A new system image is booted
// on trial and kept only once a loader has made its whole start on it (first
// frame, application started, watchdog kept, its own end with 0: the guard's
// Verdict::Proved); the trial boot waits for this file. Any loader's proof
// counts, the kept one, a candidate or the kept loader after a failed trial:
// it is the system that is on trial here, not the release. The file lives in
// /run, in memory, and speaks only of the boot that wrote it, so nothing is
// flushed and the flash is never written. Nobody at the start waits on it: a
// proof that cannot be written changes nothing of the start.
#pragma once

#include <string>

namespace session {

// Writes "RELEASE=<release>" as the file `path`, through `path`.part renamed
// over it, so a reader finds no file or the whole one. 0, or the errno of the
// call that failed; the temporary is gone then.
int publishProof(const std::string& path, const std::string& release);

}  // namespace session
