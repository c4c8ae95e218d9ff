// What makes a file read-only in the device's sense: a regular file without
// its owner's write permission. Such a file is neither deleted nor
// overwritten, whoever runs the program, as on the device.
#pragma once

#include <sys/stat.h>

namespace platform::files {

inline bool isReadOnly(const struct stat& status) {
    return S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) == 0;
}

}  // namespace platform::files
