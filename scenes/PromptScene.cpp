#include "scenes/PromptScene.h"

#include "Common/Utils/OpenGL/Helpers.h"
#include "app/LoaderWindow.h"

void PromptScene::onTimeout() {
    owner->switchToShortcuts();
}

void PromptScene::draw() {
    OglFrame frame(owner->drawingContext);
    setColor(ColorRGBA(255, 255, 255, 255).toArgb());
    const PixelSize splashSize = owner->clientSize();
    owner->drawingContext.drawImage(*owner->splashImage, 0.0f, 0.0f, static_cast<float>(splashSize.width),
                                    static_cast<float>(splashSize.height));
    // The overlay is transparent except for its hint, so the splash picture
    // shows through everywhere else.
    const PixelSize overlaySize = owner->clientSize();
    owner->drawingContext.drawImage(*owner->overlayImage, 0.0f, 0.0f, static_cast<float>(overlaySize.width),
                                    static_cast<float>(overlaySize.height));
}

void PromptScene::onKey(WPARAM virtualKey) {
    if (virtualKey == VK_PRIOR || virtualKey == VK_NEXT) owner->switchToMenu();
}

void PromptScene::onAttach(LoaderWindow& window) {
    window.armSceneTimer(DurationMs);
    // The foreground timer repeats this every 500 ms and treats a failure as
    // fatal; this first call is only a head start.
    SetForegroundWindow(window.m_hWnd);
}
