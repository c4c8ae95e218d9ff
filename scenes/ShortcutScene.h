#pragma once

#include <string>

#include "app/Scene.h"

// First scene of the launch road: makes sure the desktop holds a shortcut for
// every installed application and no legacy shortcut, then hands over to the
// run scene. Shows the splash picture.
class ShortcutScene : public Scene {
public:
    void onStart() override;
    void draw() override;

private:
    std::u16string desktopFolder;
};
