// The test seams of the window and message side of the platform layer.
#include "platform/testing/testing.h"

#include "platform/dialogs/message_box_recording.h"
#include "platform/input/input_events.h"
#include "platform/messages/message_queue.h"
#include "platform/messages/timers.h"
#include "platform/system/start_signal.h"
#include "platform/system/watchdog.h"
#include "platform/testing/virtual_time.h"
#include "platform/window/window_registry.h"

namespace platform::testing {

void reset() {
    detail::stopVirtualTime();
    window::recordingMessageBoxes() = false;
    window::recordedMessageBoxes().clear();
    window::clearQueue();
    window::clearQuit();
    system::startSignalTarget() = system::supervisorAddress();
    system::stopWatchdog();
    // Forgets each window's last press, so that a later test's first tap is not paired with it as
    // a double click.
    for (HWND handle : window::liveWindows()) window::findWindow(handle)->lastPress = window::LastPress{};
}

void injectKey(HWND handle, WPARAM virtualKey) {
    if (window::WindowRecord* record = window::findWindow(handle))
        window::queueKeyPress(*record, virtualKey, 0);
}

void injectTap(HWND handle, int x, int y) {
    if (window::WindowRecord* record = window::findWindow(handle)) {
        // The press is stamped with the current clock. Under virtual time, two taps with no
        // advance between them carry the same time.
        window::queueButtonPress(*record, x, y, window::now(), false);
    }
}

void recordMessageBoxes(bool on) {
    window::recordingMessageBoxes() = on;
}

std::vector<RecordedMessageBox> takeMessageBoxes() {
    std::vector<RecordedMessageBox> boxes;
    // The swap empties the recording, so each box is handed out once and the next call starts from
    // none.
    boxes.swap(window::recordedMessageBoxes());
    return boxes;
}

void signalStartsTo(const std::string& name) {
    system::startSignalTarget() = system::notifyAddress(name);
}

bool timerRunning(HWND handle, UINT_PTR id) {
    return window::timerInfo(handle, id).has_value();
}

UINT timerPeriod(HWND handle, UINT_PTR id) {
    // A timer that is not running gives 0; timerRunning answers that question directly.
    const auto info = window::timerInfo(handle, id);
    return info ? info->period : 0;
}

}  // namespace platform::testing
