// The last step of every durable replacement in the house, the loader's files
// (replacing_file.cpp) and the session's release guard alike: after the
// rename, the folder itself is flushed, so that the new name survives a power
// cut. One rule for both: a folder that cannot be flushed is a failure, and
// the caller says so, since a cut may then still bring the old file back
// (whole). A plain POSIX call with an errno result, so that programs outside
// the platform layer share it.
#pragma once

#include <string>

namespace platform::files {

// The folder that holds the last component of `path`, the one to flush after
// a rename to it: "." for a bare name, "/" for a name at the top.
std::string folderOf(const std::string& path);

// Flushes the folder `folder`: 0, or the errno of the call that failed.
// EINVAL counts as flushed: it is the answer of file systems that have no
// folder of their own to flush (they keep names durable by other means, or
// not at all), where no retry or report could change anything.
int flushFolder(const std::string& folder);

}  // namespace platform::files
