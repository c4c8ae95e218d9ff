#include "platform/system/debug_output.h"

#include <unistd.h>

#include "platform/files/write_all.h"
#include "platform/text/utf8.h"
#include "platform/win32.h"

void platform::window::writeToStderr(std::string_view text) {
    // Nobody to tell when the diagnostics themselves cannot be written.
    platform::files::writeAll(STDERR_FILENO, text.data(), text.size());
}

void OutputDebugStringW(LPCWSTR text) {
    if (text == nullptr) return;
    platform::window::writeToStderr(platform::utf16ToUtf8(text));
}
