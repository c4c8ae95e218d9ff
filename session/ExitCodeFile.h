// The file through which the session script learns how the loader ended.
#pragma once

#include <string>

namespace session {

// Writes `code` and a line end to `path` through a temporary file renamed
// over it, so a reader sees the whole number or no file. False on failure.
bool writeExitCode(const std::string& path, int code);

}  // namespace session
