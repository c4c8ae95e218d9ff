/*
 * Cuts a path at its last slash to name its folder, and syncs a folder through a short-lived
 * descriptor of its own.
 */
#include "platform/files/folder_flush.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::files {

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int flushFolder(const std::string& folder) {
    const int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return errno;
    // Saved before close, which may change errno.
    const int error = ::fsync(descriptor) != 0 && errno != EINVAL ? errno : 0;
    ::close(descriptor);
    return error;
}

}  // namespace platform::files
