// Narrow UTF-8 text (error messages, assertion reports, program arguments)
// made wide for the platform's calls. The loader's one conversion of this
// kind, in its lowest layer so that rendering, applications and the shell
// all use it.
#pragma once

#include <string>
#include <string_view>

// The wide form of UTF-8 text, up to its first NUL character. When the
// platform cannot convert it, each byte stands for one character, so that a
// report or an error box still says something.
std::u16string utf8ToWide(std::string_view text);
