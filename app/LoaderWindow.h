// The loader's one window: full screen, topmost, and owner of everything that
// lives as long as the program (EGL binding, drawing context, current scene,
// start-up pictures, catalogue and selection).
//
// After creation it only forwards paint, tap, key and timer messages to the
// current scene, and tells the supervisor that the loader is up once its
// first frame is presented. Errors are caught in three places: the creation
// handler (a message box, creation fails), the paint and timer handlers (the
// window is destroyed quietly); the tap and key handlers let them reach the
// entry.
#pragma once

#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "Common/Utils/OpenGL/DecodingAhead.h"
#include "Common/Utils/OpenGL/EglContext.h"
#include "Common/Utils/OpenGL/OglDrawingContext.h"
#include "Common/Utils/OpenGL/Texture2D.h"
#include "app/PixelSize.h"
#include "app/Scene.h"
#include "apps/AppCatalogue.h"
#include "platform/win32.h"
#include "platform/window/WindowImpl.h"

class LoaderWindow : public WindowImpl<LoaderWindow> {
public:
    // Window class name and title.
    static constexpr const WCHAR* Title = u"KT7 Splash Screen";

    EglContext egl;
    boost::shared_ptr<Scene> scene;
    // Timer 2 was started and no scene switch has happened since.
    bool sceneTimerArmed = false;
    // Creation met ExitApplicationException: there is nothing to start.
    bool exitRequested = false;
    // A scene's frame was presented, and the supervisor told that the loader
    // is up.
    bool firstFrameShown = false;
    // Source of the PNG resources; set by the entry before the window is created.
    HMODULE module = nullptr;
    OglDrawingContext drawingContext;
    AppCatalogue catalogue;
    // Executable path of the chosen application.
    std::u16string selection;
    std::unique_ptr<OpenGL::Image2D> splashImage;
    std::unique_ptr<OpenGL::Image2D> overlayImage;
    // The start-up pictures being decoded on a second core until their
    // textures are made: the splash and overlay by loadImages, the buttons by
    // makeCandidates.
    std::unique_ptr<OpenGL::DecodingAhead> startupPictures;

    LoaderWindow() = default;
    // Releases the pictures, selection and catalogue, then (by member order)
    // the drawing context and the scene. The platform window is not destroyed
    // here in the normal road (it is gone by then) and EGL was terminated by
    // onDestroy.
    ~LoaderWindow();

    static WindowClassSettings windowClassSettings();

    BEGIN_MSG_MAP(LoaderWindow)
    MESSAGE_HANDLER(WM_CREATE, onCreate)
    MESSAGE_HANDLER(WM_PAINT, onPaint)
    MESSAGE_HANDLER(WM_DESTROY, onDestroy)
    MESSAGE_HANDLER(WM_ERASEBKGND, onEraseBackground)
    MESSAGE_HANDLER(WM_TIMER, onTimer)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, onTapMessage)
    MESSAGE_HANDLER(WM_KEYDOWN, onKeyMessage)
    END_MSG_MAP()

    // Width and height of the client area. Raises "Can't get client rect".
    PixelSize clientSize() const;
    // Starts decoding the start-up pictures of `module` on a second core:
    // the splash and overlay, then the catalogue's buttons, so that each is
    // ready when its texture is made. Their lookup happens here, in that
    // order; any error is raised where the picture is collected.
    void startDecodingPictures();
    // Loads the splash (PNG 108) and overlay (PNG 118) pictures of `module`,
    // each on a new texture made here; from the pictures decoded ahead when
    // startDecodingPictures ran, otherwise decoding them now.
    void loadImages();
    // The built-in catalogue, its buttons' textures made from the pictures
    // decoded ahead (decoded now when startDecodingPictures did not run);
    // the decoding ends here. Raises "Can't load image" as loading them from
    // the resources would, at the same point.
    AppCatalogue makeCandidates();

    // Starts the scene timer with the period `ms`; the current scene's
    // onTimeout runs when it fires.
    void armSceneTimer(UINT ms);

    void switchToSplash();
    void switchToPrompt();
    void switchToMenu();
    void switchToShortcuts();
    void switchToRun();

    LRESULT onCreate(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT onPaint(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT onDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT onEraseBackground(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT onTimer(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT onTapMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT onKeyMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);

private:
    template <class NewScene>
    void switchScene();
    void createHandlerSteps();
    void runTimer(UINT_PTR timerId);
};
