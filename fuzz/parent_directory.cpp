// Takes parentDirectory of arbitrary UTF-16 paths and checks it against the
// splitting rules: the drive and everything up to the last separator, and
// "Bad path string" exactly when the directory, name or extension would not
// fit its 256-character buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "apps/Paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string path(size / 2, u'\0');
    std::memcpy(path.data(), data, path.size() * 2);
    path = path.substr(0, path.find(u'\0'));  // the platform sees the text up to its terminator

    const std::size_t driveLength = path.size() >= 2 && path[1] == u':' ? 2 : 0;
    const std::size_t lastSeparator = path.find_last_of(u"\\/");
    const std::size_t nameStart = lastSeparator != std::u16string::npos && lastSeparator >= driveLength
                                      ? lastSeparator + 1
                                      : driveLength;
    const std::size_t directoryLength = nameStart - driveLength;
    const std::size_t dot = path.find_last_of(u'.');
    const std::size_t extensionLength =
        dot != std::u16string::npos && dot >= nameStart ? path.size() - dot : 0;
    const std::size_t nameLength = path.size() - nameStart - extensionLength;
    const bool fits = directoryLength < 256 && nameLength < 256 && extensionLength < 256;

    try {
        const std::u16string parent = parentDirectory(path);
        if (!fits) std::abort();
        if (parent != path.substr(0, nameStart)) std::abort();
    } catch (const std::exception& error) {
        if (fits || std::strcmp(error.what(), "Bad path string") != 0) std::abort();
    }
    return 0;
}
