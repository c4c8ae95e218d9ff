// UTF-8 <-> UTF-16 at the edge between the device's wide text and the host's
// byte strings (file names, file contents).
#pragma once

#include <string>
#include <string_view>

namespace platform::files {

// Appends the UTF-8 form of `wide`. False when it holds an unpaired surrogate,
// which has no UTF-8 form; `out` is then left as it was.
bool appendUtf8(std::u16string_view wide, std::string& out);

// The UTF-8 form of `wide` with every unpaired surrogate written as U+FFFD.
std::string toUtf8Lenient(std::u16string_view wide);

// Appends one code point's UTF-8 bytes (the code point must be valid).
void appendCodePoint(char32_t codePoint, std::string& out);

// Length of the valid UTF-8 sequence that starts `bytes`, or 0 when the bytes
// there are not a complete, shortest-form encoding of a scalar value.
// `decoded` receives the code point.
std::size_t decodeUtf8Sequence(std::string_view bytes, char32_t& decoded);

// The UTF-16 form of strictly valid UTF-8; false for anything else.
bool decodeUtf8(std::string_view bytes, std::u16string& out);

}  // namespace platform::files
