#include "app/WinMain.h"

#include <exception>
#include <stdexcept>

#include "Common/Utils/TextConversion.h"
#include "app/LoaderWindow.h"
#include "app/QuietEnd.h"

namespace {

constexpr DWORD LoaderWindowStyle = WS_VISIBLE | WS_SYSMENU;
constexpr int NothingToStartExitCode = 2;
constexpr int ErrorExitCode = 3;

void showTopLevelError(const std::u16string& text) {
    MessageBoxW(nullptr, text.c_str(), u"Error", MB_OK);
}

// Steps of the entry that run inside its one top-level error handler. The
// window object is a local of this function: an error that leaves it destroys
// the object, and the window library destroys a still-live platform window
// after unhooking the object, so the object never sees another message and
// the window's timers are gone before the message box shows.
int runLoader(HINSTANCE module, LPCWSTR commandLine) {
    const PixelSize screen = primaryMonitorSize();
    LoaderWindow window;
    window.module = module;
    // The pictures decode on a second core while the window and EGL start.
    window.startDecodingPictures();
    RECT rect{};
    SetRect(&rect, 0, 0, screen.width, screen.height);
    const HWND created = window.Create(nullptr, rect, LoaderWindow::Title, LoaderWindowStyle, 0);
    if (window.exitRequested) {
        // None of the applications' executables could be found.
        SetLastError(ERROR_FILE_NOT_FOUND);
        reportQuietEndAfterFailedCall("no application is installed");
        return NothingToStartExitCode;
    }
    if (created == nullptr) throw std::runtime_error("Can't create window");
    startFirstScene(window, commandLine);
    return runMessageLoop(window);
}

}  // namespace

PixelSize primaryMonitorSize() {
    const HMONITOR monitor = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (!GetMonitorInfoW(monitor, &info)) throw std::runtime_error("Failed to get monitor info");
    return PixelSize{info.rcMonitor.right - info.rcMonitor.left, info.rcMonitor.bottom - info.rcMonitor.top};
}

int runMessageLoop(LoaderWindow& window) {
    // The filter is the window's current handle: once the window is destroyed
    // it is null, and only the quit message it posted remains to be read.
    MSG message{};
    for (;;) {
        const BOOL result = GetMessageW(&message, window.m_hWnd, 0, 0);
        if (result == 0) break;
        // A failed retrieval would fail again on every turn: end the loader
        // with an error instead of spinning.
        if (result == -1) throw std::runtime_error("Can't get message");
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}

int WinMain(HINSTANCE module, HINSTANCE, LPWSTR commandLine, int) {
    try {
        return runLoader(module, commandLine);
    } catch (const std::exception& error) {
        showTopLevelError(utf8ToWide(error.what()));
    } catch (...) {
        showTopLevelError(u"Unknown exception");
    }
    return ErrorExitCode;
}
