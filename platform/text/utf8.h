// UTF-8 <-> UTF-16 at the edge between the device's wide text and the host's
// byte strings: file names and contents, X11 text, stderr. Malformed input
// never stops a conversion: every maximal invalid subsequence becomes one
// U+FFFD, the way the device's converter does it, and `malformed` says so.
// Callers that must refuse such text (file names, file contents) check it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Decodes UTF-8; `malformed` (optional) is set when a replacement was needed.
std::u16string utf8ToUtf16(std::string_view text, bool* malformed = nullptr);

// Encodes UTF-16; unpaired surrogates, which have no UTF-8 form, become U+FFFD.
std::string utf16ToUtf8(std::u16string_view text, bool* malformed = nullptr);

// For streams read one character at a time: the length of the valid UTF-8
// sequence that starts `bytes`, or 0 when the bytes there are not a complete,
// shortest-form encoding of a scalar value. `decoded` receives the code point.
std::size_t decodeUtf8Sequence(std::string_view bytes, char32_t& decoded);

}  // namespace platform
