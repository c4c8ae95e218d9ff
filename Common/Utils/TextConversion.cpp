#include "Common/Utils/TextConversion.h"

#include <climits>

#include "platform/win32.h"

std::u16string utf8ToWide(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    if (text.empty()) return std::u16string();
    // The platform counts in int; longer text is converted as far as that goes.
    const int bytes =
        text.size() < static_cast<std::size_t>(INT_MAX) ? static_cast<int>(text.size()) : INT_MAX - 1;
    // UTF-8 never gives more UTF-16 units than it has bytes.
    std::u16string wide(static_cast<std::size_t>(bytes), u'\0');
    const int converted = MultiByteToWideChar(CP_UTF8, 0, text.data(), bytes, wide.data(), bytes);
    if (converted > 0 && converted <= bytes) {
        wide.resize(static_cast<std::size_t>(converted));
        return wide;
    }
    for (int i = 0; i < bytes; ++i) wide[static_cast<std::size_t>(i)] = static_cast<unsigned char>(text[i]);
    return wide;
}
