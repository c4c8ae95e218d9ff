#include <boost/make_shared.hpp>

#include "app/LoaderWindow.h"
#include "app/WindowTimers.h"
#include "scenes/MenuScene.h"
#include "scenes/PromptScene.h"
#include "scenes/RunScene.h"
#include "scenes/ShortcutScene.h"
#include "scenes/SplashScene.h"

// Every scene change goes through here. The order matters: the outgoing
// scene's timers are stopped while it is still current (the foreground timer
// belongs to the scene that keeps the foreground), and the window drops its
// reference before the new scene attaches, so the outgoing scene lives on only
// through the handler that is running.
template <class NewScene>
void LoaderWindow::switchScene() {
    if (sceneTimerArmed) {
        KillTimer(m_hWnd, SceneTimer);
        sceneTimerArmed = false;
        if (scene && scene->keepsForeground()) KillTimer(m_hWnd, ForegroundTimer);
    }
    const boost::shared_ptr<Scene> incoming = boost::make_shared<NewScene>();
    scene = incoming;
    incoming->owner = this;
    incoming->onAttach(*this);
    InvalidateRect(m_hWnd, nullptr, FALSE);
    SetTimer(m_hWnd, StartTimer, StartTimerPeriodMs, nullptr);
    if (incoming->keepsForeground()) SetTimer(m_hWnd, ForegroundTimer, ForegroundTimerPeriodMs, nullptr);
}

void LoaderWindow::armSceneTimer(UINT ms) {
    SetTimer(m_hWnd, SceneTimer, ms, nullptr);
    sceneTimerArmed = true;
}

void LoaderWindow::switchToSplash() {
    switchScene<SplashScene>();
}
void LoaderWindow::switchToPrompt() {
    switchScene<PromptScene>();
}
void LoaderWindow::switchToMenu() {
    switchScene<MenuScene>();
}
void LoaderWindow::switchToShortcuts() {
    switchScene<ShortcutScene>();
}
void LoaderWindow::switchToRun() {
    switchScene<RunScene>();
}
