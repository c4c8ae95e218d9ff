/*
 * Builds one line per failure and sends it to the debug output, turning error codes into system
 * text where a reason is known.
 */
#include "apps/Diagnostics.h"

#include "platform/win32.h"

namespace {

std::u16string decimal(DWORD value) {
    std::u16string digits;
    // Runs at least once, so 0 gives "0" and not an empty text.
    do {
        digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    return digits;
}

std::u16string systemText(DWORD error) {
    WCHAR text[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        error, 0, text, 512, nullptr);
    // A failed call returns length 0 and leaves the reason empty, which selects the fallback
    // "error 87" style below.
    std::u16string reason(text, length < 512 ? length : 0);
    while (!reason.empty() && (reason.back() == u'\n' || reason.back() == u'\r')) reason.pop_back();
    return reason.empty() ? u"error " + decimal(error) : reason;
}

}  // namespace

void reportQuietFailure(const std::u16string& what, const std::u16string& path, DWORD reason) {
    std::u16string line = u"kt7-loader: " + what;
    if (!path.empty()) line += u' ' + path;
    line += u": " + systemText(reason) + u'\n';
    OutputDebugStringW(line.c_str());
}

void reportQuietFailure(const std::u16string& what, const std::u16string& path) {
    // The last error is read before the other overload makes calls that could change it.
    reportQuietFailure(what, path, GetLastError());
}

void reportQuietError(const std::u16string& what) {
    const std::u16string line = u"kt7-loader: " + what + u'\n';
    OutputDebugStringW(line.c_str());
}
