#include "WakeGuard.h"

namespace blank {

namespace {

WakeAction release(WakeState& state) {
    state = WakeState{};
    return WakeAction::Ungrab;
}

}  // namespace

WakeAction stepWake(WakeState& state, const WakeEvent& event, Clock::time_point now) {
    switch (event.kind) {
        case WakeEventKind::SaverOn:
            // Blanked again before the last wake was over: the grab stays,
            // and the next wake is waited for.
            state.wokeAt.reset();
            state.held.clear();
            if (state.grabbed) return WakeAction::NoChange;
            state.grabbed = true;
            return WakeAction::Grab;
        case WakeEventKind::GrabFailed:
            // Another client holds the input: while it does, the wake goes
            // where that client's grab sends it.
            state = WakeState{};
            state.grabRefusedAt = now;
            return WakeAction::NoChange;
        case WakeEventKind::SaverOff:
            state.grabRefusedAt.reset();
            if (state.grabbed && !state.wokeAt) state.wokeAt = now;
            return WakeAction::NoChange;
        case WakeEventKind::Press:
            if (!state.grabbed) return WakeAction::NoChange;
            if (!state.wokeAt) state.wokeAt = now;
            state.held.insert(event.input);
            return WakeAction::NoChange;
        case WakeEventKind::Release:
            if (!state.grabbed) return WakeAction::NoChange;
            state.held.erase(event.input);
            // The grab ends with the wake's own release, so that the
            // application never sees half of a press.
            if (state.wokeAt && state.held.empty()) return release(state);
            return WakeAction::NoChange;
        case WakeEventKind::Tick:
            if (state.grabRefusedAt && now - *state.grabRefusedAt >= grabRetry) {
                state.grabRefusedAt.reset();
                state.grabbed = true;
                return WakeAction::Grab;
            }
            if (!state.grabbed || !state.wokeAt) return WakeAction::NoChange;
            if (state.held.empty() && now - *state.wokeAt >= wakeGrace) return release(state);
            if (now - *state.wokeAt >= longestWakePress) return release(state);
            return WakeAction::NoChange;
    }
    return WakeAction::NoChange;
}

std::optional<Clock::time_point> nextWakeTick(const WakeState& state) {
    if (state.grabRefusedAt) return *state.grabRefusedAt + grabRetry;
    if (!state.grabbed || !state.wokeAt) return std::nullopt;
    return *state.wokeAt +
           (state.held.empty() ? Clock::duration(wakeGrace) : Clock::duration(longestWakePress));
}

}  // namespace blank
