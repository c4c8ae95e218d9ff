#include "platform/files/replacing_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files/creation_mask.h"
#include "platform/files/folder_flush.h"
#include "platform/files/host_errors.h"
#include "platform/files/stale_temporaries.h"
#include "platform/files/write_all.h"
#include "platform/system_calls.h"

namespace platform::files {
namespace {

constexpr std::size_t chunkSize = 64 * 1024;

// Reads exactly `size` bytes at `offset`; false (errno set) when the file
// gives fewer.
bool readAt(int descriptor, char* bytes, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, bytes, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = EIO;  // shorter than it was a moment ago
            return false;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
        offset += got;
    }
    return true;
}

bool sameFile(const struct stat& first, const struct stat& second) {
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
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

bool ReplacingFile::open(const std::string& target, mode_t mode, bool keepExistingMode, off_t expectedSize) {
    discard();
    struct stat status {};
    const bool present = ::stat(target.c_str(), &status) == 0;
    if (present && S_ISDIR(status.st_mode)) return fail(EISDIR);
    const bool regular = present && S_ISREG(status.st_mode);
    mode_ = regular && keepExistingMode ? status.st_mode & 0777 : mode & 0777 & ~creationMask();
    mode_ |= S_IRUSR | S_IWUSR;
    target_ = target;
    folder_ = folderOf(target);
    removeStaleTemporaries(folder_);

    if (regular && (status.st_mode & 07777) == mode_ &&
        (expectedSize < 0 || expectedSize == status.st_size)) {
        existing_ = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        if (existing_ >= 0 && ::fstat(existing_, &opened) == 0 && sameFile(opened, status)) {
            existingSize_ = opened.st_size;
            matched_ = 0;
            state_ = State::comparing;
            return true;
        }
        if (existing_ >= 0) ::close(existing_);
        existing_ = -1;
    }
    state_ = State::writing;
    return createFile();
}

bool ReplacingFile::createFile() {
    descriptor_ = hostCalls.open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (descriptor_ >= 0) {
        if (::fchmod(descriptor_, mode_) != 0) return fail(errno);
        return true;
    }
    // Without unnamed files (an old kernel, or a file system that has none)
    // the file is named from the start; anything else is a failure.
    if (errno != EOPNOTSUPP && errno != EISDIR) return fail(errno);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = temporaryName(folder_);
        descriptor_ = hostCalls.open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (descriptor_ < 0) {
            if (errno == EEXIST) continue;
            return fail(errno);
        }
        temporary_ = std::move(name);
        // Locked before anything is written; a sweep that came between the
        // creation and the lock has removed the name, so then try again.
        struct stat opened {};
        struct stat named {};
        if (::flock(descriptor_, LOCK_EX) != 0 || ::fstat(descriptor_, &opened) != 0) return fail(errno);
        if (::lstat(temporary_.c_str(), &named) != 0 || !sameFile(opened, named)) {
            ::close(descriptor_);
            descriptor_ = -1;
            temporary_.clear();
            continue;
        }
        if (::fchmod(descriptor_, mode_) != 0) return fail(errno);
        return true;
    }
    return fail(EEXIST);
}

bool ReplacingFile::matchesTarget(const void* data, std::size_t size) {
    if (size > static_cast<std::size_t>(existingSize_ - matched_)) return false;
    std::vector<char> old(std::min(size, chunkSize));
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const std::size_t part = std::min(size - done, chunkSize);
        if (!readAt(existing_, old.data(), part, matched_ + static_cast<off_t>(done)) ||
            std::memcmp(old.data(), bytes + done, part) != 0) {
            return false;
        }
        done += part;
    }
    return true;
}

// The content differs from the target's: the new file starts with the bytes
// that matched so far, taken from the target.
bool ReplacingFile::startWriting() {
    if (!createFile()) return false;
    std::vector<char> bytes(chunkSize);
    for (off_t copied = 0; copied < matched_;) {
        const std::size_t part = static_cast<std::size_t>(std::min<off_t>(matched_ - copied, chunkSize));
        if (!readAt(existing_, bytes.data(), part, copied)) return fail(errno);
        if (const int error = writeAll(descriptor_, bytes.data(), part)) return fail(error);
        copied += static_cast<off_t>(part);
    }
    ::close(existing_);
    existing_ = -1;
    state_ = State::writing;
    return true;
}

bool ReplacingFile::write(const void* data, std::size_t size) {
    if (state_ == State::closed) return fail(EBADF);
    if (state_ == State::comparing) {
        if (matchesTarget(data, size)) {
            matched_ += static_cast<off_t>(size);
            return true;
        }
        if (!startWriting()) return false;
    }
    if (const int error = writeAll(descriptor_, data, size)) return fail(error);
    return true;
}

bool ReplacingFile::commit(bool replace) {
    if (state_ == State::closed) return fail(EBADF);
    if (state_ == State::comparing) {
        if (matched_ == existingSize_) {
            // The target already holds exactly this: nothing to write.
            discard();
            if (replace) return true;
            setLastErrorWithoutHostError(ERROR_FILE_EXISTS);
            return false;
        }
        if (!startWriting()) return false;
    }
    if (::fsync(descriptor_) != 0) return fail(errno);
    if (!putInPlace(replace)) return false;
    const int descriptor = descriptor_;
    descriptor_ = -1;
    state_ = State::closed;
    // The content was synced and is in place; closing cannot lose it.
    ::close(descriptor);
    // The new content is in place either way; a folder that was not flushed
    // may still give the old file back after a power cut, so it is said.
    if (const int error = flushFolder(folder_)) {
        setLastErrorFromErrno(error);
        return false;
    }
    return true;
}

// Links the unnamed file under `name`: 0, or the host error.
int ReplacingFile::linkInto(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    if (errno != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return errno;
    // No /proc: linking a descriptor directly takes more privileges, but
    // may be what there is.
    return ::linkat(descriptor_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

bool ReplacingFile::putInPlace(bool replace) {
    if (temporary_.empty()) {
        // Unnamed so far: a new target gets its name in one step.
        const int linked = linkInto(target_);
        if (linked == 0) return true;
        if (linked != EEXIST) return fail(linked);
        if (!replace) {
            discard();
            setLastErrorWithoutHostError(ERROR_FILE_EXISTS);
            return false;
        }
        if (::flock(descriptor_, LOCK_EX) != 0) return fail(errno);
        for (int attempt = 0; temporary_.empty(); ++attempt) {
            std::string name = temporaryName(folder_);
            const int named = linkInto(name);
            if (named == 0) {
                temporary_ = std::move(name);
            } else if (named != EEXIST || attempt == 100) {
                return fail(named);
            }
        }
    }
    int renamed;
    if (replace) {
        renamed = hostCalls.rename(temporary_.c_str(), target_.c_str());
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
        discard();
        if (hostError == EEXIST) {
            setLastErrorWithoutHostError(ERROR_FILE_EXISTS);
        } else {
            setLastErrorFromErrno(hostError);
        }
        return false;
    }
    temporary_.clear();
    return true;
}

void ReplacingFile::discard() {
    if (existing_ >= 0) {
        ::close(existing_);
        existing_ = -1;
    }
    if (!temporary_.empty()) {
        // Removed while it is still held, so no sweep can take another
        // file of the same name for it.
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
        descriptor_ = -1;
    }
    matched_ = 0;
    existingSize_ = 0;
    state_ = State::closed;
}

}  // namespace platform::files
