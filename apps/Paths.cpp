/*
 * Builds and cuts wide paths as plain text; apart from the lookup of the executable's own path,
 * these functions do not ask the system about the path.
 */
#include "apps/Paths.h"

#include <stdexcept>

#include "platform/win32.h"

namespace {

bool isSeparator(char16_t character) {
    return character == u'\\' || character == u'/';
}

}  // namespace

std::u16string moduleDirectory() {
    static const std::u16string directory = [] {
        WCHAR path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
        // A truncated name is reported as length MAX_PATH, so the cap keeps the terminator out of
        // the string. "C:\Apps\a.exe" then gives "C:\Apps".
        const std::u16string file(path, length < MAX_PATH ? length : MAX_PATH - 1);
        const std::size_t lastBackslash = file.find_last_of(u'\\');
        return lastBackslash == std::u16string::npos ? file : file.substr(0, lastBackslash);
    }();
    return directory;
}

std::u16string joinPath(const std::u16string& first, const std::u16string& second) {
    return first + u'\\' + second;
}

std::u16string parentDirectory(const std::u16string& path) {
    WCHAR drive[_MAX_DRIVE];
    WCHAR directory[_MAX_DIR];
    WCHAR name[_MAX_FNAME];
    WCHAR extension[_MAX_EXT];
    if (_wsplitpath_s(path.c_str(), drive, _MAX_DRIVE, directory, _MAX_DIR, name, _MAX_FNAME, extension,
                      _MAX_EXT) != 0) {
        throw std::runtime_error("Bad path string");
    }
    // "C:\Apps\a.exe" splits into "C:" and "\Apps\", so callers can append a file name directly.
    return std::u16string(drive) + directory;
}

// A path made only of separators becomes empty, which removePath refuses.
std::u16string stripTrailingSeparators(const std::u16string& path) {
    std::size_t length = path.size();
    while (length > 0 && isSeparator(path[length - 1])) --length;
    return path.substr(0, length);
}
