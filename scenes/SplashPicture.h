#pragma once

class LoaderWindow;

// Draws the window's splash picture stretched over its whole client area, in
// one frame. The splash, shortcut and run scenes all show it.
void drawSplashPicture(LoaderWindow& window);
