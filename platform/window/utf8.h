// UTF-8 <-> UTF-16 conversion at the edge of the platform layer (X11 text,
// stderr, host paths). Malformed input never fails: every maximal invalid
// subsequence becomes one U+FFFD, the way the device's converter does it.
#pragma once

#include <string>
#include <string_view>

namespace platform::window {

// Decodes UTF-8; `malformed` (optional) is set when a replacement was needed.
std::u16string utf8ToUtf16(std::string_view text, bool* malformed = nullptr);

// Encodes UTF-16; unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text, bool* malformed = nullptr);

// Length of a zero-terminated wide string.
std::size_t wideLength(const char16_t* text);

}  // namespace platform::window
