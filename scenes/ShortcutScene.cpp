/*
 * Finds the desktop folder, updates its shortcuts and moves on, all within onStart; a failed
 * lookup throws before anything is changed.
 */
#include "scenes/ShortcutScene.h"

#include <algorithm>

#include "app/LoaderWindow.h"
#include "apps/DesktopShortcuts.h"
#include "apps/PlatformCallError.h"
#include "scenes/SplashPicture.h"

void ShortcutScene::onStart() {
    WCHAR buffer[MAX_PATH] = {};
    if (!SHGetSpecialFolderPath(owner->m_hWnd, buffer, CSIDL_DESKTOPDIRECTORY, TRUE)) {
        throw PlatformCallError("Can't get desktop directory path");
    }
    // Keeps the part before the first null, or the whole buffer if there is none.
    desktopFolder.assign(buffer, std::find(buffer, buffer + MAX_PATH, u'\0'));
    removeLegacyShortcut(desktopFolder);
    createShortcuts(desktopFolder, owner->catalogue);
    // The window's timer handler holds this scene until onStart returns.
    owner->switchToRun();
}

void ShortcutScene::draw() {
    drawSplashPicture(*owner);
}
