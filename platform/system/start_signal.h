// Telling the supervisor that the program is up: SignalStarted over the
// datagram socket that a service manager names in NOTIFY_SOCKET (systemd's
// notification protocol). The same socket hears of error boxes, of the
// started application, and the message loop's pings (watchdog.h).
//
// The variable is read before main, while the process has one thread, and
// removed from the environment then: an application the loader starts must
// not be able to report for the loader, and the environment is never changed
// while other threads may read it.
#pragma once

#include <optional>
#include <string_view>

#include "platform/system/notify_address.h"

namespace platform::system {

// Sends `message` as one datagram to `to` without ever waiting (a full or
// absent receiver is a failure); whether it went whole.
bool sendNotification(const NotifyAddress& to, std::string_view message);

// Tells the supervisor, as SignalStarted does, that an error box is on the
// screen: the program is not hung before its first frame, it waits for a
// hand, and a box is no proof that the program works.
void tellSupervisorOfMessageBox();

// Tells the supervisor that a program has been started (its execution began)
// with KT7_APPLICATION_STARTED=1: the loader starts one, its application, and
// with that start its work is done.
void tellSupervisorOfStartedApplication();

// Where SignalStarted and the other notices send: the supervisor's socket
// read at start (nothing when none was named), or what a test set.
std::optional<NotifyAddress>& startSignalTarget();
const std::optional<NotifyAddress>& supervisorAddress();

}  // namespace platform::system
