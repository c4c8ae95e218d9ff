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
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(name.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    FindClose(search);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
