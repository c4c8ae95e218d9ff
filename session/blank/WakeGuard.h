#pragma once
// While the panel is blanked, the blanker holds the pointer and the keyboard,
// so that the touch or key that wakes the panel goes to it and not to the
// application under the finger: a field worker tapping a dark panel cannot
// see what the tap would press. The rule is a pure step over the blanker's
// events; the program (main.cpp) does the X calls it answers with.
#include <chrono>
#include <optional>
#include <set>

namespace blank {

using Clock = std::chrono::steady_clock;

// A wake that is not a press (the screen saver ended by motion, or by an
// application) still takes a press that begins this soon after it: a tablet
// moves its pointer before it presses.
constexpr auto wakeGrace = std::chrono::milliseconds(1000);
// A press held longer than this after the wake is taken for a finger left
// on the panel: the grab ends, so that input is never held for good.
constexpr auto longestWakePress = std::chrono::seconds(10);
// A grab refused because another client holds the input for a moment is
// asked again this often while the panel stays blanked.
constexpr auto grabRetry = std::chrono::milliseconds(100);

enum class WakeEventKind { SaverOn, SaverOff, Press, Release, Tick, GrabFailed };

struct WakeEvent {
    WakeEventKind kind;
    // For Press and Release: which button or key (the program keeps buttons
    // and keys apart).
    int input = 0;
};

enum class WakeAction { NoChange, Grab, Ungrab };

struct WakeState {
    bool grabbed = false;
    // Blanked, but the grab was refused: asked again at the next Tick.
    std::optional<Clock::time_point> grabRefusedAt;
    // Since when the panel shows again, once it does.
    std::optional<Clock::time_point> wokeAt;
    // Buttons and keys pressed while grabbed and not yet released.
    std::set<int> held;
};

WakeAction stepWake(WakeState& state, const WakeEvent& event, Clock::time_point now);

// When a Tick must come at the latest, for a grab to end in time.
std::optional<Clock::time_point> nextWakeTick(const WakeState& state);

}  // namespace blank
