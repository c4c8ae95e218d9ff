/*
 * Repeats write() until the buffer is used up, moving the pointer and the remaining count by what
 * each call took; a size of 0 returns 0 without a call.
 */
#include "platform/files/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "platform/system_calls.h"

namespace platform::files {

int writeAll(int descriptor, const void* bytes, std::size_t size) {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t written = hostCalls.write(descriptor, next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        if (written == 0) return ENOSPC;
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

}  // namespace platform::files
