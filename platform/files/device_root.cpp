#include "platform/files/device_root.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/files/host_path.h"
#include "platform/text/utf8.h"

namespace platform {
namespace {

std::string& root() {
    static std::string directory = "/";
    return directory;
}

}  // namespace

bool setDeviceRoot(const std::string& hostDirectory) {
    struct stat status {};
    if (hostDirectory.empty() || ::stat(hostDirectory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
        return false;
    }
    // Kept canonical so that host paths compare reliably with the root, also
    // after the working directory changes.
    char* resolved = ::realpath(hostDirectory.c_str(), nullptr);
    if (resolved == nullptr) return false;
    root() = resolved;
    std::free(resolved);
    return true;
}

const std::string& deviceRoot() {
    return root();
}

std::string hostPath(const std::u16string& devicePath) {
    // An unpaired surrogate has no host form; it stands as U+FFFD here.
    return files::hostPathFromUtf8(utf16ToUtf8(devicePath));
}

}  // namespace platform
