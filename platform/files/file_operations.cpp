// Deleting, creating and copying files and folders on the device root.
//
// A read-only file (platform/files/read_only.h) can be neither deleted nor
// overwritten by a copy, whoever runs the program.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/files/device_root.h"
#include "platform/files/host_errors.h"
#include "platform/files/host_path.h"
#include "platform/files/read_only.h"
#include "platform/files/replacing_file.h"
#include "platform/system/real_calls.h"
#include "platform/win32.h"

namespace platform::files {
namespace {

BOOL failWith(int hostError) {
    setLastErrorFromErrno(hostError);
    return FALSE;
}

// Copies everything from `source` into `destination`; false with the last
// error set when reading or writing fails.
bool copyContent(int source, ReplacingFile& destination) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(source, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            setLastErrorFromErrno(errno);
            return false;
        }
        if (!destination.write(buffer, static_cast<std::size_t>(got))) return false;
    }
}

}  // namespace
}  // namespace platform::files

BOOL DeleteFileW(LPCWSTR path) {
    using namespace platform::files;
    std::string host;
    if (!toHostPath(path, host)) return FALSE;
    struct stat status {};
    if (::lstat(host.c_str(), &status) != 0) return failWith(errno);
    if (S_ISDIR(status.st_mode)) return failWith(EISDIR);
    if (isReadOnly(status)) return failWith(EACCES);
    if (::unlink(host.c_str()) != 0) return failWith(errno);
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    using namespace platform::files;
    std::string host;
    if (!toHostPath(path, host)) return FALSE;
    if (host == platform::deviceRoot()) return failWith(EBUSY);
    if (platform::hostCalls.rmdir(host.c_str()) != 0) {
        if (errno == ENOTDIR) {
            setLastErrorWithoutHostError(ERROR_DIRECTORY);
            return FALSE;
        }
        return failWith(errno == EEXIST ? ENOTEMPTY : errno);
    }
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPVOID /*securityAttributes*/) {
    using namespace platform::files;
    std::string host;
    if (!toHostPath(path, host)) return FALSE;
    if (::mkdir(host.c_str(), 0777) != 0) return failWith(errno);
    return TRUE;
}

BOOL platform::real::CopyFileW(LPCWSTR existingFile, LPCWSTR newFile, BOOL failIfExists) {
    using namespace platform::files;
    std::string sourcePath;
    std::string destinationPath;
    if (!toHostPath(existingFile, sourcePath) || !toHostPath(newFile, destinationPath)) return FALSE;

    const int source = ::open(sourcePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) return failWith(errno);
    struct stat sourceStatus {};
    if (::fstat(source, &sourceStatus) != 0 || !S_ISREG(sourceStatus.st_mode)) {
        const int hostError = S_ISDIR(sourceStatus.st_mode) ? EISDIR : EACCES;
        ::close(source);
        return failWith(hostError);
    }
    ::fcntl(source, F_SETFL, ::fcntl(source, F_GETFL) & ~O_NONBLOCK);

    struct stat destinationStatus {};
    if (::stat(destinationPath.c_str(), &destinationStatus) == 0) {
        int refusal = 0;
        if (failIfExists) refusal = EEXIST;
        if (S_ISDIR(destinationStatus.st_mode)) refusal = EISDIR;
        if (isReadOnly(destinationStatus)) refusal = EACCES;
        if (refusal != 0) {
            ::close(source);
            if (refusal == EEXIST) {
                setLastErrorWithoutHostError(ERROR_FILE_EXISTS);
                return FALSE;
            }
            return failWith(refusal);
        }
    }

    // The copy carries the source's permission bits, as the device copies its
    // attributes, so a copied program stays runnable; never the set-user-ID,
    // set-group-ID or sticky bit, which would turn a copy made by root into a
    // privileged program. A destination that already holds the same bytes
    // and permissions is left alone.
    ReplacingFile destination;
    const bool copied =
        destination.open(destinationPath, sourceStatus.st_mode & 0777, false, sourceStatus.st_size) &&
        copyContent(source, destination) && destination.commit(!failIfExists);
    ::close(source);
    return copied ? TRUE : FALSE;
}
