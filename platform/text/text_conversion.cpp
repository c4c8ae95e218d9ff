// MultiByteToWideChar / WideCharToMultiByte for UTF-8, with the device's
// conventions: a length of -1 includes the terminator, an output size of 0
// only counts, a too small output fails with ERROR_INSUFFICIENT_BUFFER.
#include <algorithm>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"
#include "platform/win32.h"

namespace {

// Checks what both conversions share and sets the error itself, so callers just return 0. A null
// output passes when its length is 0, the call that only counts; an input length of 0 is refused.
template <typename Char>
bool validArguments(const void* input, int inputLength, Char* output, int outputLength) {
    if (input == nullptr || inputLength == 0 || inputLength < -1 || outputLength < 0 ||
        (outputLength > 0 && output == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Writes everything or nothing, with sizes in units of Char. A result of 4 units returns 4 for an
// output length of 0 or 4, and fails for 3.
template <typename Char>
int deliver(const std::basic_string<Char>& converted, Char* output, int outputLength) {
    const auto needed = static_cast<int>(converted.size());
    if (outputLength == 0) return needed;
    if (needed > outputLength) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(converted.begin(), converted.end(), output);
    return needed;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide, int wideChars) {
    if (codePage != CP_UTF8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (!validArguments(text, bytes, wide, wideChars)) return 0;
    // The + 1 takes the terminator into the view, where it is converted like any other character.
    // "abc" gives 4 units with -1, but 3 and no terminator with an explicit length of 3.
    const std::size_t length = bytes == -1 ? std::char_traits<char>::length(text) + 1 : std::size_t(bytes);
    bool malformed = false;
    const std::u16string converted = platform::utf8ToUtf16(std::string_view(text, length), &malformed);
    // Without the flag, malformed input is no error: the text goes on with its U+FFFD
    // replacements.
    if (malformed && (flags & MB_ERR_INVALID_CHARS) != 0) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return deliver(converted, wide, wideChars);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideChars, LPSTR text, int bytes,
                        LPCSTR defaultChar, BOOL* usedDefaultChar) {
    // UTF-8 has no default character: the device rejects one being asked for.
    if (codePage != CP_UTF8 || defaultChar != nullptr || usedDefaultChar != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (flags != 0) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    if (!validArguments(wide, wideChars, text, bytes)) return 0;
    const std::size_t length =
        wideChars == -1 ? std::char_traits<char16_t>::length(wide) + 1 : std::size_t(wideChars);
    // No `malformed` result is asked for, so an unpaired surrogate doesn't fail the call; it comes
    // out as U+FFFD, three bytes in UTF-8.
    const std::string converted = platform::utf16ToUtf8(std::u16string_view(wide, length));
    return deliver(converted, text, bytes);
}
