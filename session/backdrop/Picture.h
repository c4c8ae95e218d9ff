// An 8-bit RGB picture, rows top to bottom, and the stretch that the loader's
// full-screen draw applies to it.
#pragma once

#include <cstdint>
#include <vector>

namespace backdrop {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3 bytes

    const std::uint8_t* pixel(int x, int y) const {
        return &rgb[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                     static_cast<std::size_t>(x)) *
                    3];
    }
};

// The picture stretched over width x height pixels as OpenGL ES draws a
// texture over the whole screen with linear filtering and no mipmaps: each
// screen pixel's centre maps into the picture, the four nearest picture
// pixels are blended, and the edges are clamped. The splash drawn this way
// is what the loader's first frame shows, so a backdrop made with it does
// not change the panel when that frame arrives.
Picture stretch(const Picture& picture, int width, int height);

}  // namespace backdrop
