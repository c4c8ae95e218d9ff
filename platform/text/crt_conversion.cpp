/*
 * Converts wide text to UTF-8 one character at a time, so that a byte limit cuts the output
 * between characters, not inside one.
 */
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/text/crt.h"
#include "platform/text/utf8.h"

namespace crt {

std::size_t wcstombs(char* out, const WCHAR* text, std::size_t bytes) {
    constexpr std::size_t failure = static_cast<std::size_t>(-1);
    if (text == nullptr) {
        errno = EINVAL;
        return failure;
    }
    std::size_t total = 0;
    for (const WCHAR* unit = text; *unit != 0; ++unit) {
        // Reading unit[1] stays in bounds because *unit is not the terminator. A lone surrogate
        // goes to the converter by itself, comes back malformed and ends in EILSEQ.
        const bool pair = *unit >= 0xD800 && *unit <= 0xDBFF && unit[1] >= 0xDC00 && unit[1] <= 0xDFFF;
        bool malformed = false;
        const std::string character =
            platform::utf16ToUtf8(std::u16string_view(unit, pair ? 2 : 1), &malformed);
        if (malformed) {
            errno = EILSEQ;
            return failure;
        }
        if (pair) ++unit;
        if (out != nullptr) {
            // Only whole characters are written.
            if (total + character.size() > bytes) return total;
            std::memcpy(out + total, character.data(), character.size());
        }
        total += character.size();
    }
    // Text that fills the buffer exactly gets no terminator: "abc" with a limit of 3 returns 3.
    if (out != nullptr && total < bytes) out[total] = '\0';
    return total;
}

}  // namespace crt
