#include "platform/testing/virtual_time.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

#include "platform/input/input_events.h"
#include "platform/messages/device_waiter.h"
#include "platform/messages/waiter.h"
#include "platform/testing/testing.h"

namespace platform::testing {
namespace {

using window::Milliseconds;
using window::WakeTimes;

std::optional<Milliseconds> earlier(std::optional<Milliseconds> a, std::optional<Milliseconds> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

class VirtualTime final : public window::Waiter {
public:
    Milliseconds now() override { return time_; }

    // One step per call: the loop looks for messages again after each, as it
    // does after every wake on the device.
    bool wait(const WakeTimes& wake) override {
        // What the X server has sent, or sends in answer to what was asked of
        // it, would wake the device's poll() at once: it comes before time
        // moves on.
        if (window::syncWithServer()) return true;
        if (runDueActions()) return true;
        // Only a timer or a test's action can bring a message here, since no
        // hand presses a key: with neither, the wait would never end. Pings
        // alone would move time for ever, so they do not count; on the way to
        // what comes, time stops at each, as the device's loop wakes for it.
        if (!wake.timer && actions_.empty()) return false;
        const std::optional<Milliseconds> next = earlier(nextAction(), wake.earliest());
        if (*next > time_) time_ = *next;
        return true;
    }

    void start(Milliseconds from) { time_ = from; }
    void advance(Milliseconds step) { time_ += step; }
    void schedule(Milliseconds time, std::function<void()> action) {
        actions_.emplace(time, std::move(action));
    }
    void clear() { actions_.clear(); }

private:
    std::optional<Milliseconds> nextAction() const {
        if (actions_.empty()) return std::nullopt;
        return actions_.begin()->first;
    }

    // Runs, in time order, the actions whose time has come; true when one ran.
    bool runDueActions() {
        bool ran = false;
        while (!actions_.empty() && actions_.begin()->first <= time_) {
            // Taken out first: the action may schedule another one.
            std::function<void()> action = std::move(actions_.begin()->second);
            actions_.erase(actions_.begin());
            action();
            ran = true;
        }
        return ran;
    }

    Milliseconds time_ = 0;
    std::multimap<Milliseconds, std::function<void()>> actions_;
};

VirtualTime& virtualTime() {
    static VirtualTime time;
    return time;
}

bool running = false;

}  // namespace

void useManualClock() {
    if (running) return;
    // From the device's present time, so running timers keep their due times.
    virtualTime().start(window::deviceWaiter().now());
    window::installWaiter(&virtualTime());
    running = true;
}

void advanceClock(DWORD milliseconds) {
    virtualTime().advance(milliseconds);
}

DWORD clockNow() {
    return static_cast<DWORD>(window::now());
}

void atClockTime(DWORD time, std::function<void()> action) {
    // clockNow() gives the clock's low 32 bits: the time is taken as the
    // nearest one with those bits, which may already have passed.
    const auto ahead = static_cast<std::int32_t>(time - clockNow());
    virtualTime().schedule(window::now() + ahead, std::move(action));
}

namespace detail {

void stopVirtualTime() {
    window::installWaiter(nullptr);
    virtualTime().clear();
    running = false;
}

}  // namespace detail
}  // namespace platform::testing
