#include "scenes/RunScene.h"

#include <cstring>

#include "app/LoaderWindow.h"
#include "apps/Diagnostics.h"
#include "apps/SelectionStore.h"
#include "scenes/SplashPicture.h"

void RunScene::onStart() {
    // The choice is stored before the start is tried, so it counts even when
    // the start fails.
    writeSelection(owner->selection);

    STARTUPINFOW startupInfo;
    std::memset(&startupInfo, 0, sizeof(startupInfo));
    startupInfo.cb = sizeof(startupInfo);
    PROCESS_INFORMATION processInformation;
    std::memset(&processInformation, 0, sizeof(processInformation));
    const BOOL started = CreateProcessW(owner->selection.c_str(), nullptr, nullptr, nullptr, FALSE, 0,
                                        nullptr, nullptr, &startupInfo, &processInformation);

    UINT delay = 0;
    if (started) {
        // The loader does not follow the process: its handles are only closed.
        if (processInformation.hThread != nullptr) CloseHandle(processInformation.hThread);
        if (processInformation.hProcess != nullptr) CloseHandle(processInformation.hProcess);
        const AppEntry* entry = findEntry(owner->catalogue, owner->selection);
        if (entry != nullptr && entry->delayedClose) delay = DelayedCloseMs;
    } else {
        reportQuietFailure(u"can't start", owner->selection);
    }
    owner->armSceneTimer(delay);
}

void RunScene::onTimeout() {
    PostMessageW(owner->m_hWnd, WM_CLOSE, 0, 0);
}

void RunScene::draw() {
    drawSplashPicture(*owner);
}
