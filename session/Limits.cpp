#include "Limits.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace session {

namespace {

// A loader that has shown nothing this long after its start is taken for
// hung. On the device the first frame comes within a second or two; a
// device under emulation took 2 to 6 s. The limit leaves room for a slow
// disk at a cold boot, and keeps a hung release from holding the panel on
// the backdrop for long before the kept loader takes over.
constexpr long defaultFirstFrameSeconds = 30;
// Every limit accepted must end a start before systemd does: the unit's
// TimeoutStartSec=180 (dist/kt7-loader.service.in) covers the backdrop's
// wait for the X server (up to 60 s), a trial that shows nothing for the
// limit, and the kept loader's own limit after it, in one start. 60 + 2 x 50
// leaves 20 s for copying the candidate and ending the failed trial. Past
// 180 s systemd would kill the start, which the helper takes for a stop and
// judges nothing: the rollback would never come. Zero (no limit) is refused
// for the same reason.
constexpr long firstFrameRange[] = {1, 50};

// After its first frame the loader says WATCHDOG=1 at least every 2 s from
// its message loop, also while its splash stays in front of the started
// application. Twenty seconds without one is a hang, not a slow frame. The
// start is over by then (the unit is started at the first frame), so no
// start limit bounds it; five minutes is the longest a frozen panel is
// worth waiting for. Below 2 s a loader that pings as slowly as it may
// would be taken for hung.
constexpr long defaultHangSeconds = 20;
constexpr long hangRange[] = {2, 300};

std::chrono::seconds take(const char* name, long fallback, const long (&range)[2]) {
    const char* value = std::getenv(name);
    const std::string text = value != nullptr ? value : "";
    unsetenv(name);
    if (text.empty()) return std::chrono::seconds(fallback);
    char* end = nullptr;
    const long seconds = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || seconds < range[0] || seconds > range[1]) {
        std::fprintf(stderr, "session-client: %s=%s is not a number of seconds (%ld to %ld); using %ld\n",
                     name, text.c_str(), range[0], range[1], fallback);
        return std::chrono::seconds(fallback);
    }
    return std::chrono::seconds(seconds);
}

}  // namespace

Limits takeLimits() {
    return Limits{take("KT7_SESSION_FIRST_FRAME_TIMEOUT", defaultFirstFrameSeconds, firstFrameRange),
                  take("KT7_SESSION_HANG_TIMEOUT", defaultHangSeconds, hangRange)};
}

}  // namespace session
