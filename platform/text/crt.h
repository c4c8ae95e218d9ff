// The device's C run-time stream functions, over the device's file system.
//
// They behave as the device's text-mode CRT does for the loader: wide
// characters go through fputwc/fgetwc, narrow names come from wcstombs. On
// Linux the characters are stored as UTF-8 and names are device paths resolved
// under the device root. A stream opened for writing ("w") replaces its target
// only when fclose succeeds (platform/files/replacing_file.h), so an
// interrupted write never leaves a half-written file behind, and a target that
// already holds the text is not written at all. A read-only target is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

#include "platform/win32.h"

namespace crt {

struct FILE;  // opaque stream

using wint_t = std::uint32_t;
// The C library's WEOF is a macro of the same value, and the standard
// headers need it, so it stays: write WEOF unqualified, never crt::WEOF.
#pragma push_macro("WEOF")
#undef WEOF
constexpr wint_t WEOF = 0xFFFFFFFFu;
#pragma pop_macro("WEOF")

FILE* fopen(const char* path, const char* mode);
FILE* _wfopen(const WCHAR* path, const WCHAR* mode);
int fclose(FILE* stream);  // 0 on success, EOF (-1) on failure

wint_t fputwc(WCHAR ch, FILE* stream);  // the character, or WEOF on failure
wint_t fgetwc(FILE* stream);            // the next character, or WEOF at end of file or on bad input

// Converts at most `bytes` bytes of narrow text (UTF-8 on Linux) into `out`;
// returns the byte count without the terminator, or (size_t)-1 when a
// character has no narrow form. `out` may be null to ask for the length.
std::size_t wcstombs(char* out, const WCHAR* text, std::size_t bytes);

}  // namespace crt
