#include "apps/Paths.h"
#include "platform/text/crt.h"
#include "platform/win32.h"

bool fileExists(const std::u16string& path) {
    crt::FILE* file = crt::_wfopen(path.c_str(), u"rb");
    if (file == nullptr) return false;
    crt::fclose(file);
    return true;
}

bool isDirectory(const std::u16string& path) {
    if (path.empty()) return false;
    std::u16string name = path;
    if (name.back() == u'\\' || name.back() == u'/') name.pop_back();
    // An exact look-up: "*" and "?" are legal in names here, and a directory
    // search would take them for patterns.
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
