#include "ProofFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/write_all.h"

namespace session {

int publishProof(const std::string& path, const std::string& release) {
    const std::string temporary = path + ".part";
    const std::string text = "RELEASE=" + release + "\n";
    // A helper killed while it wrote may have left one; O_EXCL below would refuse it.
    unlink(temporary.c_str());
    // O_EXCL: never written through a file or a link someone put in its place.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    int error = platform::files::writeAll(fd, text.data(), text.size());
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) unlink(temporary.c_str());
    return error;
}

}  // namespace session
