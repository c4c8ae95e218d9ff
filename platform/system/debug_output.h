// Writes to the process's standard error.
#pragma once

#include <string_view>

namespace platform::window {

// Writes all of `text` in as few write calls as possible, so that lines of
// different writers do not interleave.
void writeToStderr(std::string_view text);

}  // namespace platform::window
