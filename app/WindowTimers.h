// The loader window's three timers. They have no callback: their WM_TIMER
// messages come through the message loop like any other.
#pragma once

#include "platform/win32.h"

// Fires once after every scene switch, so that the new scene's onStart runs
// from the message loop rather than inside the code that asked for the switch.
constexpr UINT_PTR StartTimer = 1;
// The current scene's time-out, armed by the scene itself.
constexpr UINT_PTR SceneTimer = 2;
// Pulls the window back to the foreground while the prompt is shown.
constexpr UINT_PTR ForegroundTimer = 3;

constexpr UINT StartTimerPeriodMs = 0;
constexpr UINT ForegroundTimerPeriodMs = 500;
