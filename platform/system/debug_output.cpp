/*
 * Sends debug text to standard error as UTF-8, continuing after partial or interrupted writes.
 */
#include "platform/system/debug_output.h"

#include <errno.h>
#include <unistd.h>

#include "platform/text/utf8.h"
#include "platform/win32.h"

void platform::window::writeToStderr(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        // Any other error, or no progress, silently drops the rest, so the loop cannot spin.
        if (written <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void OutputDebugStringW(LPCWSTR text) {
    if (text == nullptr) return;
    platform::window::writeToStderr(platform::utf16ToUtf8(text));
}
