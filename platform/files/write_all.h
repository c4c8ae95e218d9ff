// Writing a whole buffer to a descriptor, for every file in the house that is
// written whole or not at all: the loader's replacements (replacing_file.cpp)
// and the session's durable files (session/guard/DurableFile.cpp). A plain
// POSIX call with an errno result, like folder_flush.h, so that programs
// outside the platform layer share it.
#pragma once

#include <cstddef>

namespace platform::files {

// Writes all `size` bytes at `bytes` to `descriptor`, going on after a short
// write or a signal: 0, or the errno of the write that failed. A write that
// takes nothing counts as ENOSPC: a file that accepts no byte is as full as
// one that says so, and asking it again would only ask for ever.
int writeAll(int descriptor, const void* bytes, std::size_t size);

}  // namespace platform::files
