// Narrow UTF-8 text (error messages, program arguments) made wide for display.
#pragma once

#include <string>

// The wide form of UTF-8 text, up to its first NUL character; empty when the
// platform cannot convert it.
std::u16string utf8ToWide(const std::string& text);
