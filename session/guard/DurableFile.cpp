#include "DurableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files/folder_flush.h"
#include "platform/files/write_all.h"

namespace session {

namespace {

// Fills and closes the temporary; 0 or the errno of the first call that failed.
int fillAndClose(int fd, const std::string& text) {
    int error = platform::files::writeAll(fd, text.data(), text.size());
    if (error == 0 && fsync(fd) != 0) error = errno;
    // A failed close can be the first word of a write that never reached the disk.
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

int syncFolderOf(const std::string& path) {
    return platform::files::flushFolder(platform::files::folderOf(path));
}

}  // namespace

int replaceFile(const std::string& path, const std::string& content, mode_t mode, bool syncFolder) {
    const std::string temporary = path + ".part";
    // A writer killed or cut off while it wrote may have left one; nobody
    // else writes here, and O_EXCL below would refuse it.
    unlink(temporary.c_str());
    // O_EXCL: never write through a file or a link that someone put there
    // between the unlink and the open.
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return errno;
    // The mode asked for, whatever the umask: the loader, which runs as
    // another user, must be able to run the kept copy and read the status.
    if (fchmod(fd, mode) != 0) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return error;
    }
    int error = fillAndClose(fd, content);
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    return syncFolder ? syncFolderOf(path) : 0;
}

int renameDurably(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) return errno;
    if (const int error = syncFolderOf(to)) return error;
    // From another folder, the old name's removal must survive a cut too.
    return platform::files::folderOf(from) == platform::files::folderOf(to) ? 0 : syncFolderOf(from);
}

int makeFolderDurably(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) return errno == EEXIST ? 0 : errno;
    if (chmod(path.c_str(), 0755) != 0) return errno;
    return syncFolderOf(path);
}

int readWholeFile(const std::string& path, std::string& content) {
    content.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char buffer[65536];
    int error = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return error;
}

}  // namespace session
