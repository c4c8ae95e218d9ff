// Injected failures of platform calls, armed by platform::testing::failCall.
#pragma once

#include "platform/win32.h"

namespace platform::detail {

// True when the named call must fail now; the call's last error is then set.
// Every platform call that can fail asks this first.
bool injectedFailure(const char* callName);

}  // namespace platform::detail
