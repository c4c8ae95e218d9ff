#pragma once

#include "app/Scene.h"

// The first screen: the splash picture for five seconds, then the prompt.
class SplashScene : public Scene {
public:
    static constexpr UINT DurationMs = 5000;

    void onTimeout() override;
    void draw() override;
    void onAttach(LoaderWindow& window) override;
};
