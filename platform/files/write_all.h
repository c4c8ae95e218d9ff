// Writing a whole buffer to a descriptor. write() may take only part of a
// buffer (a signal, a pipe, a nearly full disk), and a caller that does not
// go on loses the rest without a word: every write that must arrive whole
// goes through here. A plain POSIX call with an errno result, like
// folder_flush.h, free of the Win32 layer, so that programs outside the
// platform layer share it.
#pragma once

#include <cstddef>

namespace platform::files {

// Writes all `size` bytes at `bytes` to `descriptor`, going on after a short
// write or a signal: 0, or the errno of the write that failed. A write that
// takes nothing counts as ENOSPC: a file that accepts no byte is as full as
// one that says so, and asking it again would only ask for ever.
int writeAll(int descriptor, const void* bytes, std::size_t size);

}  // namespace platform::files
