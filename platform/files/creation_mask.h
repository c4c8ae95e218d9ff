// The process's file creation mask, read once when the program starts.
//
// The only way to read the mask through umask() is to change it and put it
// back, which would make files that other threads create meanwhile
// world-writable; so it is read before main, while the process has one
// thread, and never touched again.
#pragma once

#include <sys/types.h>

namespace platform::files {

mode_t creationMask();

}  // namespace platform::files
