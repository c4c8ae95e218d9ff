#include "platform/files/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace platform::files {
namespace {

bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

}  // namespace

std::string temporaryName(const std::string& folder) {
    static std::atomic<unsigned> counter{0};
    std::string name = folder;
    if (name.empty() || name.back() != '/') name += '/';
    name += ".kt7-" + std::to_string(::getpid()) + '-' + std::to_string(counter++) + ".tmp";
    return name;
}

bool isTemporaryName(std::string_view name) {
    constexpr std::string_view prefix = ".kt7-";
    constexpr std::string_view suffix = ".tmp";
    if (name.size() < prefix.size() + suffix.size() || name.substr(0, prefix.size()) != prefix ||
        name.substr(name.size() - suffix.size()) != suffix) {
        return false;
    }
    const std::string_view numbers = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dash = numbers.find('-');
    return dash != std::string_view::npos && isDigits(numbers.substr(0, dash)) &&
           isDigits(numbers.substr(dash + 1));
}

void removeStaleTemporaries(const std::string& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const int folderDescriptor = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (!isTemporaryName(entry->d_name)) continue;
        // Opened without following a link, so only a file in this folder can
        // be looked at; non-blocking, so a FIFO cannot stall the start.
        const int file =
            ::openat(folderDescriptor, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file < 0) continue;
        struct stat opened {};
        struct stat named {};
        // A writer holds its file locked until the file is in place or gone.
        // The name must still be that file when it is removed.
        if (::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(file, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folderDescriptor, entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_ino == opened.st_ino && named.st_dev == opened.st_dev) {
            ::unlinkat(folderDescriptor, entry->d_name, 0);
        }
        ::close(file);
    }
    ::closedir(listing);
}

}  // namespace platform::files
