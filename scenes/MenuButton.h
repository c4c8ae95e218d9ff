#pragma once

#include "apps/AppEntry.h"

class LoaderWindow;

// One choice on the application chooser: a picture of the application, its
// rectangle in client pixels, and whether it is the current selection. The
// application's name is part of its pictures.
class MenuButton {
public:
    // The size is that of the entry's normal picture; the chooser places the button.
    MenuButton(const AppEntry& entry, LoaderWindow& window);

    AppEntry entry() const { return entry_; }

    // Whether the client point lies inside the button; the right and bottom
    // edges are outside.
    bool contains(int px, int py) const;
    // Draws the highlighted or normal picture, both at the normal picture's size.
    void draw() const;
    // Makes the button's application the selection and leaves the chooser.
    void press();

private:
    LoaderWindow* window_;
    AppEntry entry_;

public:
    float x = 0.0f;
    float y = 0.0f;
    float width;
    float height;
    bool highlighted = false;
};
