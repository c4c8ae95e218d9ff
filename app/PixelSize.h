#pragma once

// A width and a height in pixels.
struct PixelSize {
    int width;
    int height;
};
