/*
 * Answers which monitor a point lies on and what area a monitor covers, from a list read from the
 * X server on each call. Both public calls start with queryMonitors, which takes the active XRandR
 * outputs or falls back to the whole screen. They share no stored state: a handle is just a
 * position in that list plus one, so it keeps its meaning only while the server reports the same
 * outputs in the same order.
 */
#include "platform/window/monitors.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <limits>

#include "platform/system/real_calls.h"
#include "platform/window/x_display.h"

namespace platform::window {
namespace {

std::vector<MonitorArea> randrOutputs(Display* connection) {
    std::vector<MonitorArea> monitors;
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(connection, &eventBase, &errorBase)) return monitors;
    const Window root = DefaultRootWindow(connection);
    // The "Current" variant returns the configuration the server already holds and does not probe
    // the hardware, which matters because the list is read anew on each call.
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(connection, root);
    if (resources == nullptr) return monitors;
    const RROutput primary = XRRGetOutputPrimary(connection, root);
    std::vector<RRCrtc> seen;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(connection, resources, resources->outputs[i]);
        if (output == nullptr) continue;
        // A connected output that is switched off has no CRTC and so no area on the screen.
        const bool active = output->connection == RR_Connected && output->crtc != 0;
        if (active) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(connection, resources, output->crtc)) {
                const bool isPrimary = resources->outputs[i] == primary;
                // Mirrored outputs share one CRTC and must count as one monitor. `seen` and
                // `monitors` grow together, so a position in one is also valid in the other; if
                // the primary output is the later mirror, it marks the entry already made.
                auto clone = std::find(seen.begin(), seen.end(), output->crtc);
                if (clone == seen.end()) {
                    seen.push_back(output->crtc);
                    const RECT rect{crtc->x, crtc->y, crtc->x + static_cast<LONG>(crtc->width),
                                    crtc->y + static_cast<LONG>(crtc->height)};
                    monitors.push_back(MonitorArea{rect, isPrimary});
                } else if (isPrimary) {
                    monitors[clone - seen.begin()].primary = true;
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return monitors;
}

// Squared distance from the point to the nearest pixel of the rectangle, 0 exactly when the point
// is inside. Right and bottom are exclusive, hence the + 1: for {0, 0, 1920, 1080} and point
// (1930, 1085), dx is 11, dy is 6 and the result is 157. The differences are taken in 64 bits
// because they could overflow a LONG.
std::int64_t distanceSquared(const RECT& rect, POINT point) {
    const std::int64_t dx = point.x < rect.left     ? std::int64_t(rect.left) - point.x
                            : point.x >= rect.right ? std::int64_t(point.x) - rect.right + 1
                                                    : 0;
    const std::int64_t dy = point.y < rect.top       ? std::int64_t(rect.top) - point.y
                            : point.y >= rect.bottom ? std::int64_t(point.y) - rect.bottom + 1
                                                     : 0;
    return dx * dx + dy * dy;
}

// Offset by one so that the first monitor does not get the null handle; GetMonitorInfoW undoes it.
HMONITOR monitorHandle(std::size_t index) {
    return reinterpret_cast<HMONITOR>(index + 1);
}

}  // namespace

std::vector<MonitorArea> queryMonitors() {
    Display* connection = display();
    if (connection == nullptr) return {};
    std::vector<MonitorArea> monitors = randrOutputs(connection);
    const bool hasPrimary =
        std::any_of(monitors.begin(), monitors.end(), [](const MonitorArea& area) { return area.primary; });
    // Outputs found without a primary are replaced, not added to, so a list that is not empty has
    // a primary entry. MonitorFromPoint relies on that.
    if (!hasPrimary) {
        const int screen = DefaultScreen(connection);
        monitors = {MonitorArea{
            RECT{0, 0, DisplayWidth(connection, screen), DisplayHeight(connection, screen)}, true}};
    }
    return monitors;
}

}  // namespace platform::window

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
    using namespace platform::window;
    const std::vector<MonitorArea> monitors = queryMonitors();
    if (monitors.empty()) {
        SetLastError(ERROR_GEN_FAILURE);
        return nullptr;
    }
    std::size_t primary = 0;
    std::size_t nearest = 0;
    std::int64_t nearestDistance = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const std::int64_t distance = distanceSquared(monitors[i].rect, point);
        // Inside a monitor the flags play no part, so the search can stop before the primary one
        // has been seen.
        if (distance == 0) return monitorHandle(i);
        if (monitors[i].primary) primary = i;
        // Strictly less: of two monitors equally far away, the earlier in the list wins.
        if (distance < nearestDistance) {
            nearestDistance = distance;
            nearest = i;
        }
    }
    if (flags == MONITOR_DEFAULTTOPRIMARY) return monitorHandle(primary);
    if (flags == MONITOR_DEFAULTTONEAREST) return monitorHandle(nearest);
    // With other flags, a point outside the monitors gives null, and the last error stays
    // untouched.
    return nullptr;
}

BOOL platform::real::GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    using namespace platform::window;
    if (info == nullptr || info->cbSize < sizeof(MONITORINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::vector<MonitorArea> monitors = queryMonitors();
    const auto index = reinterpret_cast<std::uintptr_t>(monitor);
    // Catches the null handle and one from a time when more monitors were active; without the
    // upper bound the lookup below would read past the list.
    if (index == 0 || index > monitors.size()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const MonitorArea& area = monitors[index - 1];
    info->rcMonitor = area.rect;
    info->rcWork = area.rect;  // no panels on the device: all of it is work area
    info->dwFlags = area.primary ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}
