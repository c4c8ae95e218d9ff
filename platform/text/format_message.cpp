// FormatMessageW: the text of a last-error code. A code that came from a
// host error gets the host's own, more precise text.
#include <cstring>
#include <string>

#include "platform/files/host_errors.h"
#include "platform/text/utf8.h"
#include "platform/win32.h"

namespace {

// Returns a string literal, so the caller has nothing to free, or null for a code that is not
// listed, which FormatMessageW turns into a failure.
const char* systemText(DWORD code) {
    switch (code) {
        case ERROR_SUCCESS:
            return "The operation completed successfully.";
        case ERROR_FILE_NOT_FOUND:
            return "The system cannot find the file specified.";
        case ERROR_PATH_NOT_FOUND:
            return "The system cannot find the path specified.";
        case ERROR_ACCESS_DENIED:
            return "Access is denied.";
        case ERROR_INVALID_HANDLE:
            return "The handle is invalid.";
        case ERROR_NOT_ENOUGH_MEMORY:
            return "Not enough storage is available to process this command.";
        case ERROR_NO_MORE_FILES:
            return "There are no more files.";
        case ERROR_GEN_FAILURE:
            return "A device attached to the system is not functioning.";
        case ERROR_FILE_EXISTS:
            return "The file exists.";
        case ERROR_INVALID_PARAMETER:
            return "The parameter is incorrect.";
        case ERROR_DISK_FULL:
            return "There is not enough space on the disk.";
        case ERROR_INSUFFICIENT_BUFFER:
            return "The data area passed to a system call is too small.";
        case platform::files::ERROR_INVALID_NAME:
            return "The filename, directory name, or volume label syntax is incorrect.";
        case ERROR_DIR_NOT_EMPTY:
            return "The directory is not empty.";
        case ERROR_ALREADY_EXISTS:
            return "Cannot create a file when that file already exists.";
        case ERROR_BAD_EXE_FORMAT:
            return "The program is not a valid application.";
        case platform::files::ERROR_DIRECTORY:
            return "The directory name is invalid.";
        case ERROR_INVALID_WINDOW_HANDLE:
            return "Invalid window handle.";
        case ERROR_TIMER_NOT_FOUND:
            return "Cannot find timer.";
        case ERROR_CANNOT_FIND_WND_CLASS:
            return "Cannot find window class.";
        case ERROR_CLASS_ALREADY_EXISTS:
            return "Class already exists.";
        case ERROR_RESOURCE_TYPE_NOT_FOUND:
            return "The specified resource type cannot be found in the image file.";
        case ERROR_RESOURCE_NAME_NOT_FOUND:
            return "The specified resource name cannot be found in the image file.";
        default:
            return nullptr;
    }
}

}  // namespace

// Returns the length without the terminator. Flags other than FORMAT_MESSAGE_FROM_SYSTEM have no
// effect, and every failure leaves the buffer untouched.
DWORD FormatMessageW(DWORD flags, const void* /*source*/, DWORD messageId, DWORD /*languageId*/,
                     LPWSTR buffer, DWORD size, void* /*arguments*/) {
    if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || buffer == nullptr || size == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string text;
    // The host error is asked for first, so a code that systemText also lists still gets the
    // host's text when a host error lies behind it.
    if (const int hostError = platform::files::hostErrorBehind(messageId); hostError != 0) {
        char scratch[256];
        // This relies on the GNU strerror_r, which returns the text's address and may leave
        // scratch unused, so the return value must be taken and not the buffer. The XSI form
        // returns an int, which would still compile here but be stored as a single character.
        text = strerror_r(hostError, scratch, sizeof scratch);
    } else if (const char* known = systemText(messageId)) {
        text = known;
    } else {
        SetLastError(317);  // ERROR_MR_MID_NOT_FOUND: no text for this code
        return 0;
    }
    bool malformed = false;
    std::u16string wide = platform::utf8ToUtf16(text, &malformed);
    // Host text that is not valid UTF-8 is replaced as a whole, so the caller doesn't get a
    // message with U+FFFD in it.
    if (malformed) wide = u"Unknown error";
    // `size` counts WCHARs and must leave room for the terminator: "Access is denied." has 17
    // characters, so it needs a size of 18 and returns 17. Text that doesn't fit is refused, not
    // cut short.
    if (wide.size() + 1 > size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // basic_string::copy writes no terminator, so the next line has to add it.
    wide.copy(buffer, wide.size());
    buffer[wide.size()] = u'\0';
    return static_cast<DWORD>(wide.size());
}
