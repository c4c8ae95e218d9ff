#include "Common/Utils/OpenGL/TexturePixels.h"

#include <cstring>
#include <stdexcept>

RgbaPixels::RgbaPixels(const ImageKit& source) : buffer(nullptr), size(0), image(source) {
    if (!image.encodeToRgba(buffer, size, false)) throw std::runtime_error("Can't encode to RGBA");
}

RgbaPixels::~RgbaPixels() {
    if (buffer != nullptr) ImageKit::freeBuffer(buffer);
}

void RgbaPixels::makeOpaque() {
    const int32_t pixelCount = size / 4;
    for (int32_t i = 0; i < pixelCount; ++i) buffer[i * 4 + 3] = 0xFF;
}

TexturePixels::TexturePixels(const RgbaPixels& rgba, uint32_t pictureWidth, uint32_t pictureHeight)
    : width(OpenGL::nextPowerOfTwo(pictureWidth)),
      height(OpenGL::nextPowerOfTwo(pictureHeight)),
      pixels(nullptr) {
    // The copy below trusts the buffer to hold exactly the picture.
    if (static_cast<uint64_t>(rgba.size) != uint64_t{pictureWidth} * pictureHeight * 4) {
        throw std::runtime_error("Can't encode to RGBA");
    }
    if (width == pictureWidth && height == pictureHeight) {
        pixels = rgba.buffer;
        return;
    }
    enlarged.assign(std::size_t{width} * height * 4, 0);
    const std::size_t rowBytes = std::size_t{pictureWidth} * 4;
    for (uint32_t row = 0; row < pictureHeight; ++row) {
        std::memcpy(enlarged.data() + std::size_t{row} * width * 4, rgba.buffer + rowBytes * row, rowBytes);
    }
    pixels = enlarged.data();
}

uint32_t OpenGL::nextPowerOfTwo(uint32_t value) {
    value -= 1;
    value |= value >> 16;
    value |= value >> 8;
    value |= value >> 4;
    value |= value >> 2;
    value |= value >> 1;
    return value + 1;
}
