// The file through which the session script learns how the loader ended.
#pragma once

#include <string>

namespace session {

// Writes `code` and a line end to `path` through a temporary file that is
// flushed to the disk and renamed over it, so a reader sees the whole number
// or no file. Returns 0, or the errno of the call that failed; the temporary
// is gone then too.
int writeExitCode(const std::string& path, int code);

}  // namespace session
