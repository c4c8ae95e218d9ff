/*
 * Arms the scene timer when attached and moves to the prompt when it expires.
 */
#include "scenes/SplashScene.h"

#include "app/LoaderWindow.h"
#include "scenes/SplashPicture.h"

void SplashScene::onTimeout() {
    owner->switchToPrompt();
}

void SplashScene::draw() {
    drawSplashPicture(*owner);
}

void SplashScene::onAttach(LoaderWindow& window) {
    window.armSceneTimer(DurationMs);
}
