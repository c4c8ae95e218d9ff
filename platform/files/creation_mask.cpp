#include "platform/files/creation_mask.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace platform::files {
namespace {

mode_t readCreationMask() {
    // Linux shows the mask in the process status without changing it.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Initialised with the program's other globals, before main starts a thread.
const mode_t startupMask = readCreationMask();

}  // namespace

mode_t creationMask() {
    return startupMask;
}

}  // namespace platform::files
