// The program's module: its handle and its path as the device sees it.
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/files/device_root.h"
#include "platform/system/real_calls.h"
#include "platform/text/utf8.h"
#include "platform/win32.h"

namespace {

HMODULE programModule() {
    // Only the address matters: it is non-null and stays the same, so handles can be compared with
    // it.
    static char module;
    return reinterpret_cast<HMODULE>(&module);
}

// Resolves symbolic links so that executable and root can be compared as text; a path that cannot
// be resolved comes back unchanged.
std::string canonical(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path;
    std::string result = resolved;
    std::free(resolved);
    return result;
}

// The executable inside the device root is seen at its place there; one
// outside the root is seen at the root's top.
std::u16string deviceExecutablePath() {
    const std::string executable = canonical("/proc/self/exe");
    std::string root = canonical(platform::deviceRoot());
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::string relative;
    // Root "/" is its own separator, so the general test below, which expects a slash after the
    // root, would not match.
    if (root == "/") {
        relative = executable.substr(1);
    } else if (executable.size() > root.size() + 1 && executable.compare(0, root.size(), root) == 0 &&
               executable[root.size()] == '/') {
        // With root "/srv/dev", "/srv/dev/app/run" gives "app/run" and finally "\app\run";
        // "/srv/device/run" fails the slash check and becomes "\run".
        relative = executable.substr(root.size() + 1);
    } else {
        relative = executable.substr(executable.find_last_of('/') + 1);
    }
    std::u16string path = u"\\" + platform::utf8ToUtf16(relative);
    for (char16_t& c : path) {
        if (c == u'/') c = u'\\';
    }
    return path;
}

}  // namespace

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    if (moduleName != nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return programModule();
}

DWORD platform::real::GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
    if (module != nullptr && module != programModule()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (fileName == nullptr && size > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::u16string path = deviceExecutablePath();
    // Equality counts as too small because the terminator needs a place: for 8 characters and size
    // 8, 7 are copied and 8 is returned. The path has at least its leading backslash, so size 0
    // always ends here and a null fileName is never written.
    if (path.size() >= size) {
        // Truncated and still terminated, as the device does.
        if (size > 0) {
            path.copy(fileName, size - 1);
            fileName[size - 1] = 0;
        }
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    path.copy(fileName, path.size());
    fileName[path.size()] = 0;
    return static_cast<DWORD>(path.size());
}
