#include "scenes/SplashPicture.h"

#include "Common/Utils/OpenGL/Helpers.h"
#include "app/LoaderWindow.h"

void drawSplashPicture(LoaderWindow& window) {
    OglFrame frame(window.drawingContext);
    // White leaves the picture's own colours; the opaque picture covers the
    // whole view, so the frame is not cleared first.
    setColor(ColorRGBA(255, 255, 255, 255).toArgb());
    const PixelSize size = window.clientSize();
    window.drawingContext.drawImage(*window.splashImage, 0.0f, 0.0f, static_cast<float>(size.width),
                                    static_cast<float>(size.height));
}
