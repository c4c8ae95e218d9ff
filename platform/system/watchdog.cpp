/*
 * Holds one deadline, empty until startWatchdog sets it; watchdogDue reports it and
 * pingWatchdogIfDue moves it on.
 */
#include "platform/system/watchdog.h"

#include "platform/system/start_signal.h"

namespace platform::system {
namespace {

// Only GetMessageW's thread reads or changes it.
std::optional<window::Milliseconds> nextPing;

}  // namespace

void startWatchdog(window::Milliseconds time) {
    nextPing = time + watchdogInterval;
}

void stopWatchdog() {
    nextPing.reset();
}

std::optional<window::Milliseconds> watchdogDue() {
    if (!startSignalTarget()) return std::nullopt;
    return nextPing;
}

void pingWatchdogIfDue(window::Milliseconds time) {
    const auto& target = startSignalTarget();
    if (!target || !nextPing || time < *nextPing) return;
    sendNotification(*target, "WATCHDOG=1");
    // Moved on even when the send failed. A ping due at 4000 but sent at 9000 puts the next at
    // 11000.
    nextPing = time + watchdogInterval;
}

}  // namespace platform::system
