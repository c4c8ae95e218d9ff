// Pictures made by the tests themselves, as PNG bytes, so that every pixel
// of what is drawn is known.
#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <functional>
#include <vector>

#include "Common/Utils/OpenGL/Texture2D.h"

struct Rgba {
    uint8_t red, green, blue, alpha;
};

// Encodes a picture whose pixel at (x, y), y down from the top row, is
// `pixelAt(x, y)`; `channels` is 3 (RGB, alpha ignored) or 4 (RGBA).
std::vector<uint8_t> makePng(int width, int height, int channels,
                             const std::function<Rgba(int x, int y)>& pixelAt);

// A new image on a new texture holding the decoded picture.
boost::shared_ptr<OpenGL::Image2D> uploadPng(const std::vector<uint8_t>& png);

// A uniform opaque picture.
boost::shared_ptr<OpenGL::Image2D> uploadSolid(int width, int height, Rgba colour);
