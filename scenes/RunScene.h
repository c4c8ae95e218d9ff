#pragma once

#include "app/Scene.h"

// Last scene: stores the choice, starts the application, and closes the
// loader after the close delay, keeping the splash picture on top meanwhile.
class RunScene : public Scene {
public:
    // How long the loader stays in front of an application that asks for it.
    static constexpr UINT DelayedCloseMs = 120000;

    void onStart() override;
    void onTimeout() override;
    void draw() override;
};
