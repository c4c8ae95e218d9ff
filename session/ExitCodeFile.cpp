#include "ExitCodeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace session {

namespace {

// Writes all of `text`, going on after a short write or a signal; 0 or errno.
int writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) continue;
        // A regular file that takes nothing is as full as one that says so.
        if (written <= 0) return written < 0 ? errno : ENOSPC;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

// Fills and closes the temporary; 0 or the errno of the first call that failed.
int fillAndClose(int fd, const std::string& text) {
    int error = writeAll(fd, text);
    if (error == 0 && fsync(fd) != 0) error = errno;
    // A failed close can be the first word of a write that never reached the disk.
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

}  // namespace

int writeExitCode(const std::string& path, int code) {
    const std::string temporary = path + ".part";
    // A helper killed while it wrote may have left one; nobody else writes
    // here, and O_EXCL below would refuse it.
    unlink(temporary.c_str());
    // O_EXCL: never write through a file or a link that someone put there
    // between the unlink and the open.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = fillAndClose(fd, std::to_string(code) + "\n");
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) unlink(temporary.c_str());
    return error;
}

}  // namespace session
