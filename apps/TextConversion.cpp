#include "apps/TextConversion.h"

#include <climits>
#include <vector>

#include "platform/win32.h"

std::u16string utf8ToWide(const std::string& text) {
    if (text.empty()) return std::u16string();
    // The platform counts in int; longer text is converted as far as that goes.
    const int bytes =
        text.size() < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(text.size()) : INT_MAX - 1;
    // UTF-8 never gives more UTF-16 units than it has bytes.
    std::vector<WCHAR> scratch(static_cast<std::size_t>(bytes) + 1);
    int converted = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, scratch.data(), bytes);
    if (converted < 0 || converted > bytes) converted = 0;
    scratch[static_cast<std::size_t>(converted)] = u'\0';
    return std::u16string(scratch.data());
}
