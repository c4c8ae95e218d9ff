// Proof for the supervisor that the program still answers: WATCHDOG=1 over
// the start-up signal's socket (systemd's watchdog notice), sent by
// GetMessageW from the first frame on.
//
// The loop's own turning is the proof, so the pings come from GetMessageW
// and from nowhere else: a window procedure that never returns (an endless
// loop, a deadlock) stops them, where pings from a thread of their own would
// go on and hide the hang.
// Before SignalStarted there are none; until then the supervisor gives the
// start its first-frame limit instead.
//
// A message box runs its own loop on the X connection (runDialog in
// platform/dialogs/message_box_window.cpp), not GetMessageW, so the pings
// stop while one shows. The supervisor has been told of the box
// (KT7_MESSAGE_BOX=1): the program then waits for a hand, not hangs.
#pragma once

#include <optional>

#include "platform/messages/clock.h"

namespace platform::system {

// At most one ping per interval. The supervisor takes 20 s without one as a
// hang: ten intervals, so that a frame which software rendering keeps busy
// for seconds never looks like one, and a ping is only a datagram every 2 s.
inline constexpr window::Milliseconds watchdogInterval = 2000;

// The pings start an interval after `time`: SignalStarted's READY=1 is the
// first sign of life.
void startWatchdog(window::Milliseconds time);
// Back to before SignalStarted (a test's reset).
void stopWatchdog();

// When the loop has to wake for the next ping; nothing before SignalStarted
// or when no socket was named, so an idle loop without a supervisor sleeps.
std::optional<window::Milliseconds> watchdogDue();
// Sends WATCHDOG=1 when a ping is due at `time`. The next one is due an
// interval after `time`, not after the missed due time: a loop that was held
// up sends one ping when it turns again, never a burst that would hide how
// long it was away.
void pingWatchdogIfDue(window::Milliseconds time);

}  // namespace platform::system
