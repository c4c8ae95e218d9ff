#pragma once

#include "app/Scene.h"

// The splash picture with a hint over it for five seconds: Page Up or Page
// Down opens the chooser, otherwise the stored choice is started. The window
// keeps itself in the foreground meanwhile.
class PromptScene : public Scene {
public:
    static constexpr UINT DurationMs = 5000;

    void onTimeout() override;
    void draw() override;
    void onKey(WPARAM virtualKey) override;
    bool keepsForeground() const override { return true; }
    void onAttach(LoaderWindow& window) override;
};
