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
    // A name without a narrow form, or one that does not fit the buffer whole
    // with its terminator, is not opened: the conversion would stop before a
    // character that does not fit and leave the name cut and unterminated.
    const std::size_t needed = crt::wcstombs(nullptr, path.c_str(), 0);
    if (needed == static_cast<std::size_t>(-1) || needed >= narrowNameBytes) return nullptr;
    char narrowName[narrowNameBytes];
    if (crt::wcstombs(narrowName, path.c_str(), narrowNameBytes) != needed) return nullptr;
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
