/*
 * Resolves device paths by text alone, without asking the file system: components are collected,
 * dots are worked out, and the rest is appended to the device root. Wide paths are checked and
 * converted to UTF-8 first, then go the same way.
 */
#include "platform/files/host_path.h"

#include <vector>

#include "platform/files/device_root.h"
#include "platform/files/host_errors.h"
#include "platform/text/utf8.h"

namespace platform::files {

std::string hostPathFromUtf8(std::string_view devicePath) {
    std::vector<std::string_view> components;
    std::size_t start = 0;
    while (start <= devicePath.size()) {
        std::size_t end = devicePath.find_first_of("\\/", start);
        if (end == std::string_view::npos) end = devicePath.size();
        const std::string_view component = devicePath.substr(start, end - start);
        if (component == "..") {
            // With nothing left to remove, ".." is dropped: "..\A\..\B" ends as B directly under
            // the root.
            if (!components.empty()) components.pop_back();
        } else if (!component.empty() && component != ".") {
            components.push_back(component);
        }
        start = end + 1;
    }
    std::string host = deviceRoot();
    for (const std::string_view component : components) {
        // A root of "/" already ends in a slash, so "A" gives "/A" and not "//A".
        if (host.empty() || host.back() != '/') host += '/';
        host += component;
    }
    return host;
}

bool toHostPath(LPCWSTR devicePath, std::string& hostPath) {
    if (devicePath == nullptr) {
        setLastErrorWithoutHostError(ERROR_INVALID_PARAMETER);
        return false;
    }
    bool malformed = false;
    const std::string utf8 = utf16ToUtf8(devicePath, &malformed);
    if (malformed) {
        setLastErrorWithoutHostError(ERROR_INVALID_NAME);
        return false;
    }
    hostPath = hostPathFromUtf8(utf8);
    return true;
}

}  // namespace platform::files
