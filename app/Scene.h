// One screen of the loader's life together with its behaviour.
//
// The window holds exactly one current scene and forwards its paint, tap, key
// and timer events to it; a scene moves on by asking the window to switch.
// Scenes are replaced, never stacked.
#pragma once

#include <cstdint>

#include "platform/win32.h"

class LoaderWindow;

class Scene {
public:
    // The window that holds this scene; set by the switch before onAttach.
    LoaderWindow* owner = nullptr;

    Scene() = default;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Runs once, on the first start-timer message after the scene was installed.
    virtual void onStart() {}
    // The scene timer (armSceneTimer) has fired.
    virtual void onTimeout() {}
    // Draws one frame; the window presents it afterwards.
    virtual void draw() = 0;
    // A press at window client coordinates.
    virtual void onTap(std::int16_t x, std::int16_t y) {
        (void)x;
        (void)y;
    }
    virtual void onKey(WPARAM virtualKey) { (void)virtualKey; }
    // True for a scene during which the window keeps pulling itself to the foreground.
    virtual bool keepsForeground() const { return false; }
    // Called right after the scene became current; `window` is the owner.
    virtual void onAttach(LoaderWindow& window) { (void)window; }
    virtual ~Scene() = default;
};
