#include "app/LoaderWindow.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>

#include "Common/Utils/TextConversion.h"
#include "app/QuietEnd.h"
#include "app/WindowTimers.h"
#include "apps/ExitApplicationException.h"
#include "apps/PlatformCallError.h"
#include "apps/SelectionStore.h"
#include "apps/SupportFiles.h"

namespace {

constexpr int SplashResource = 108;
constexpr int OverlayResource = 118;
constexpr const WCHAR* PictureType = u"PNG";
constexpr const WCHAR* ErrorCaption = u"Error";

// A new picture on a new texture, from its picture decoded ahead. The
// errors are those of loading it from the resource, raised at the same point.
std::unique_ptr<OpenGL::Image2D> uploadPicture(OpenGL::DecodingAhead& pictures, int resourceId) {
    auto picture = std::make_unique<OpenGL::Image2D>(boost::make_shared<OpenGL::Texture2D>(true));
    ImageKit& decoded = pictures.picture(resourceId);
    picture->loadFromImage(decoded);
    decoded.destroy();  // GL holds its own copy now
    return picture;
}

// Runs `work`; an error escaping it ends the loader quietly: one diagnostics
// line, then `window` is destroyed. The handle is passed in because
// destruction clears the one the window object holds.
template <class Work>
void endQuietlyOnError(HWND window, Work&& work) {
    try {
        work();
    } catch (const std::exception& error) {
        reportQuietEnd(error);
        DestroyWindow(window);
    } catch (...) {
        reportQuietEnd("Unknown exception");
        DestroyWindow(window);
    }
}

}  // namespace

LoaderWindow::~LoaderWindow() {
    startupPictures.reset();
    overlayImage.reset();
    splashImage.reset();
    selection.clear();
    catalogue.clear();
}

WindowClassSettings LoaderWindow::windowClassSettings() {
    return WindowClassSettings{Title, CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS, IDC_ARROW,
                               reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_WINDOW + 1))};
}

PixelSize LoaderWindow::clientSize() const {
    RECT rect{};
    if (!GetClientRect(m_hWnd, &rect)) throw PlatformCallError("Can't get client rect");
    return PixelSize{rect.right - rect.left, rect.bottom - rect.top};
}

void LoaderWindow::startDecodingPictures() {
    // In the order they are collected: the window's two, then the catalogue's.
    std::vector<int> ids{SplashResource, OverlayResource};
    const std::vector<int> buttons = builtInPictureIds();
    ids.insert(ids.end(), buttons.begin(), buttons.end());
    startupPictures = std::make_unique<OpenGL::DecodingAhead>(module, ids, PictureType);
}

void LoaderWindow::loadImages() {
    if (!startupPictures) startDecodingPictures();
    splashImage = uploadPicture(*startupPictures, SplashResource);
    overlayImage = uploadPicture(*startupPictures, OverlayResource);
}

AppCatalogue LoaderWindow::makeCandidates() {
    if (!startupPictures) startDecodingPictures();
    AppCatalogue candidates = makeBuiltInCatalogue([this](int resourceId) {
        return boost::shared_ptr<OpenGL::Image2D>(uploadPicture(*startupPictures, resourceId));
    });
    startupPictures.reset();
    return candidates;
}

void LoaderWindow::createHandlerSteps() {
    if (!SetWindowPos(m_hWnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE)) {
        throw PlatformCallError("Can't set HWND_TOPMOST");
    }
    egl.initialize(m_hWnd);
    const PixelSize size = clientSize();
    drawingContext.setViewSize(size.width, size.height);
    loadImages();
    selection = readSelection();
    {
        AppCatalogue candidates = makeCandidates();
        keepInstalledApps(candidates, catalogue);
    }
    selection = validateSelection(selection, catalogue);
    syncSupportFiles(catalogue);
}

LRESULT LoaderWindow::onCreate(UINT, WPARAM, LPARAM, BOOL&) {
    try {
        createHandlerSteps();
        return 0;
    } catch (const ExitApplicationException&) {
        exitRequested = true;
    } catch (const std::exception& error) {
        MessageBoxW(m_hWnd, utf8ToWide(error.what()).c_str(), ErrorCaption, MB_OK);
    } catch (...) {
        MessageBoxW(m_hWnd, u"Unknown exception", ErrorCaption, MB_OK);
    }
    return -1;
}

LRESULT LoaderWindow::onPaint(UINT, WPARAM, LPARAM, BOOL&) {
    // The handle is kept: destroying the window clears m_hWnd, and the paint
    // is still ended on it.
    const HWND window = m_hWnd;
    PAINTSTRUCT paint{};
    if (BeginPaint(window, &paint) == nullptr) {
        reportQuietEndAfterFailedCall("BeginPaint call error");
        DestroyWindow(window);
        return 0;
    }
    endQuietlyOnError(window, [&] {
        if (scene) scene->draw();
        egl.swapBuffers();
        if (scene && !firstFrameShown) {
            // Only now has the start worked: the supervisor counts a start
            // that never shows a frame as a failed one.
            firstFrameShown = true;
            SignalStarted(0);
        }
    });
    EndPaint(window, &paint);
    return 0;
}

LRESULT LoaderWindow::onDestroy(UINT, WPARAM, LPARAM, BOOL&) {
    try {
        egl.terminate();
    } catch (...) {
        // The window is going away whatever EGL says; the loop must still end.
    }
    PostQuitMessage(0);
    return 0;
}

LRESULT LoaderWindow::onEraseBackground(UINT, WPARAM, LPARAM, BOOL&) {
    // Nothing is erased: every picture comes from onPaint.
    return 0;
}

void LoaderWindow::runTimer(UINT_PTR timerId) {
    // Our own reference keeps the scene alive when it switches to another one.
    const boost::shared_ptr<Scene> current = scene;
    switch (timerId) {
        case StartTimer:
            if (!KillTimer(m_hWnd, StartTimer)) throw PlatformCallError("KillTimer call error");
            if (current) current->onStart();
            break;
        case SceneTimer:
            if (!KillTimer(m_hWnd, SceneTimer)) throw PlatformCallError("KillTimer call error");
            if (current) current->onTimeout();
            break;
        case ForegroundTimer:
            if (!SetForegroundWindow(m_hWnd)) throw PlatformCallError("SetForegroundWindow call error");
            break;
        default:
            break;
    }
}

LRESULT LoaderWindow::onTimer(UINT, WPARAM wParam, LPARAM, BOOL&) {
    endQuietlyOnError(m_hWnd, [&] { runTimer(wParam); });
    return 0;
}

LRESULT LoaderWindow::onTapMessage(UINT, WPARAM, LPARAM lParam, BOOL&) {
    const auto x = static_cast<std::int16_t>(static_cast<std::uint16_t>(lParam & 0xFFFF));
    const auto y = static_cast<std::int16_t>(static_cast<std::uint16_t>((lParam >> 16) & 0xFFFF));
    const boost::shared_ptr<Scene> current = scene;
    if (current) current->onTap(x, y);
    return 0;
}

LRESULT LoaderWindow::onKeyMessage(UINT, WPARAM wParam, LPARAM, BOOL&) {
    const boost::shared_ptr<Scene> current = scene;
    if (current) current->onKey(wParam);
    return 0;
}
