// MessageBoxW: a line on stderr for logs and scripts, then the dialog.
#include <string>

#include "platform/dialogs/message_box_recording.h"
#include "platform/dialogs/message_box_window.h"
#include "platform/system/debug_output.h"
#include "platform/system/start_signal.h"
#include "platform/text/utf8.h"
#include "platform/win32.h"

namespace platform::window {

// The static is set up on the first call, so the flag is usable however early that comes. Callers
// get a reference and switch recording through it.
bool& recordingMessageBoxes() {
    static bool recording = false;
    return recording;
}

std::vector<platform::testing::RecordedMessageBox>& recordedMessageBoxes() {
    static std::vector<platform::testing::RecordedMessageBox> boxes;
    return boxes;
}

}  // namespace platform::window

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    using namespace platform::window;
    const std::u16string body = text == nullptr ? std::u16string() : std::u16string(text);
    // The device titles a box without caption "Error".
    const std::u16string title = caption == nullptr ? std::u16string(u"Error") : std::u16string(caption);
    // Written before the box appears, because showMessageBoxWindow returns only after the box is
    // closed.
    writeToStderr(platform::utf16ToUtf8(title) + ": " + platform::utf16ToUtf8(body) + "\n");
    platform::system::tellSupervisorOfMessageBox();
    if (recordingMessageBoxes()) {
        recordedMessageBoxes().push_back(platform::testing::RecordedMessageBox{owner, title, body, type});
        return IDOK;
    }
    // When the box cannot be opened this returns at once and the caller still gets IDOK; the text
    // is then found only on stderr.
    showMessageBoxWindow(owner, title, body);
    return IDOK;
}
