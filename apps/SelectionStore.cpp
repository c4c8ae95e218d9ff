#include "platform/text/crt.h"
// crt.h first: its WEOF must be declared before the C library's macro.
#include "apps/SelectionStore.h"

#include "apps/Paths.h"

namespace {

constexpr std::size_t narrowNameBytes = 260;

// No executable path is longer; a longer content can match no application,
// so the rest of it is not worth reading into memory.
constexpr std::size_t longestSelection = 32767;

crt::FILE* openConfig(const char* mode) {
    const std::u16string path = configPath();
    char narrowName[narrowNameBytes];
    const std::size_t length = crt::wcstombs(narrowName, path.c_str(), narrowNameBytes);
    // A name that does not fit (no room for its terminator) or has no narrow
    // form cannot be opened.
    if (length == static_cast<std::size_t>(-1) || length >= narrowNameBytes) return nullptr;
    return crt::fopen(narrowName, mode);
}

}  // namespace

std::u16string configPath() {
    return joinPath(moduleDirectory(), u"config.txt");
}

std::u16string readSelection() {
    std::u16string selection;
    if (!fileExists(configPath())) return selection;
    crt::FILE* file = openConfig("r");
    if (file == nullptr) return selection;
    while (selection.size() < longestSelection) {
        const crt::wint_t character = crt::fgetwc(file);
        if (character == WEOF) break;
        selection += static_cast<char16_t>(character);
    }
    crt::fclose(file);
    return selection;
}

void writeSelection(const std::u16string& selection) {
    crt::FILE* file = openConfig("w");
    if (file == nullptr) return;
    for (const char16_t character : selection) {
        if (crt::fputwc(character, file) == WEOF) break;
    }
    crt::fclose(file);
}
