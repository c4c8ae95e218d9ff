/*
 * Hit-tests and draws one chooser button, and on a press passes its application to the window.
 */
#include "scenes/MenuButton.h"

#include <boost/shared_ptr.hpp>

#include "Common/Utils/OpenGL/Helpers.h"
#include "app/LoaderWindow.h"

// Reads the normal picture's size at once, so that picture must already be loaded.
MenuButton::MenuButton(const AppEntry& entry, LoaderWindow& window)
    : window_(&window),
      entry_(entry),
      width(static_cast<float>(entry.normalImage->width())),
      height(static_cast<float>(entry.normalImage->height())) {}

bool MenuButton::contains(int px, int py) const {
    const float fx = static_cast<float>(px);
    const float fy = static_cast<float>(py);
    // With x 10 and width 100, 10 to 109 hit and 110 misses.
    return fx >= x && fx < x + width && fy >= y && fy < y + height;
}

void MenuButton::draw() const {
    setColor(ColorRGBA(255, 255, 255, 255).toArgb());
    const boost::shared_ptr<OpenGL::Image2D> picture =
        highlighted ? entry_.highlightedImage : entry_.normalImage;
    window_->drawingContext.drawImage(*picture, x, y, x + width, y + height);
}

void MenuButton::press() {
    // Set before the switch, since the later scenes work from the window's selection.
    window_->selection = entry_.executablePath;
    window_->switchToShortcuts();
}
