#include "platform/files/replacing_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/files/host_errors.h"
#include "platform/files/host_path.h"
#include "platform/testing/injection.h"

namespace platform::files {
namespace {

std::string temporaryName(const std::string& folder) {
    static std::atomic<unsigned> counter{0};
    std::string name = folder;
    if (name.back() != '/') name += '/';
    name += ".kt7-" + std::to_string(::getpid()) + '-' + std::to_string(counter++) + ".tmp";
    return name;
}

void syncFolder(const std::string& folder) {
    // Makes the rename itself durable. Some file systems cannot sync a
    // folder; the new content is in place regardless, so that is not a failure.
    const int folderDescriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderDescriptor < 0) return;
    ::fsync(folderDescriptor);
    ::close(folderDescriptor);
}

}  // namespace

ReplacingFile::~ReplacingFile() {
    discard();
}

bool ReplacingFile::fail(int hostError) {
    discard();
    setLastErrorFromErrno(hostError);
    return false;
}

bool ReplacingFile::open(const std::string& target, mode_t mode, bool keepExistingMode) {
    discard();
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return fail(EISDIR);
        if (S_ISREG(status.st_mode) && keepExistingMode) mode = status.st_mode & 07777;
    }
    const std::string folder = hostParent(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(folder);
        descriptor_ = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor_ >= 0) {
            target_ = target;
            temporary_ = std::move(name);
            // The creation mask applies to new files as usual.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            if (::fchmod(descriptor_, mode & ~mask & 07777) != 0) return fail(errno);
            return true;
        }
        if (errno != EEXIST) return fail(errno);
    }
    return fail(EEXIST);
}

bool ReplacingFile::write(const void* data, std::size_t size) {
    if (descriptor_ < 0) return fail(EBADF);
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool ReplacingFile::commit(bool replace) {
    if (descriptor_ < 0) return fail(EBADF);
    if (::fsync(descriptor_) != 0) return fail(errno);
    const int descriptor = descriptor_;
    descriptor_ = -1;
    if (::close(descriptor) != 0) {
        const int hostError = errno;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        setLastErrorFromErrno(hostError);
        return false;
    }
    if (detail::injectedFailure("rename")) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
        return false;
    }
    int renamed;
    if (replace) {
        renamed = ::rename(temporary_.c_str(), target_.c_str());
    } else {
        renamed = ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        if (renamed != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot rename without replacing: a hard link
            // refuses an existing name just the same.
            renamed = ::link(temporary_.c_str(), target_.c_str());
            if (renamed == 0) ::unlink(temporary_.c_str());
        }
    }
    if (renamed != 0) {
        const int hostError = errno;
        ::unlink(temporary_.c_str());
        temporary_.clear();
        if (hostError == EEXIST) {
            setLastErrorWithoutHostError(ERROR_FILE_EXISTS);
        } else {
            setLastErrorFromErrno(hostError);
        }
        return false;
    }
    temporary_.clear();
    syncFolder(hostParent(target_));
    return true;
}

void ReplacingFile::discard() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
}

}  // namespace platform::files
