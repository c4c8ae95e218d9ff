/*
 * Prepares the pixel block for a texture upload, either lent by the kit or built from a packed
 * RGBA encoding. RgbaPixels owns the encoded buffer, and makeOpaque must run before TexturePixels
 * is built from it, because an enlarged block is a copy. TexturePixels then points at the kit's
 * block, at that buffer or at its own vector.
 */
#include "Common/Utils/OpenGL/TexturePixels.h"

#include <bit>
#include <cstring>
#include <stdexcept>

RgbaPixels::RgbaPixels(const ImageKit& source) : buffer(nullptr), size(0), image(source) {
    if (!image.encodeToRgba(buffer, size, false)) throw std::runtime_error("Can't encode to RGBA");
}

RgbaPixels::~RgbaPixels() {
    if (buffer != nullptr) ImageKit::freeBuffer(buffer);
}

void RgbaPixels::makeOpaque() {
    // Byte 3 of every pixel, set a word at a time: the splash alone has a
    // million pixels and this runs on every start.
    constexpr uint32_t alphaByte = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
    const int32_t pixelCount = size / 4;
    for (int32_t i = 0; i < pixelCount; ++i) {
        uint32_t pixel;
        // memcpy reads the word without assuming that the byte buffer is aligned for uint32_t.
        std::memcpy(&pixel, buffer + static_cast<std::size_t>(i) * 4, 4);
        pixel |= alphaByte;
        std::memcpy(buffer + static_cast<std::size_t>(i) * 4, &pixel, 4);
    }
}

TexturePixels::TexturePixels(const ImageKit& image)
    : width(image.textureBlockWidth()), height(image.textureBlockHeight()), pixels(image.textureBlock()) {
    if (pixels == nullptr) throw std::runtime_error("Can't encode to RGBA");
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
        // Borrowed, not copied: the RgbaPixels must outlive this object.
        pixels = rgba.buffer;
        return;
    }
    // The picture in the lower-left corner, transparent black everywhere else.
    enlarged.resize(std::size_t{width} * height * 4);
    // A 3x3 picture goes into a 4x4 block of 64 bytes: each row copies 12 bytes and clears 4, and
    // the last 16 bytes are cleared after the loop.
    const std::size_t rowBytes = std::size_t{pictureWidth} * 4;
    const std::size_t textureRowBytes = std::size_t{width} * 4;
    for (uint32_t row = 0; row < pictureHeight; ++row) {
        uint8_t* target = enlarged.data() + textureRowBytes * row;
        std::memcpy(target, rgba.buffer + rowBytes * row, rowBytes);
        std::memset(target + rowBytes, 0, textureRowBytes - rowBytes);
    }
    std::memset(enlarged.data() + textureRowBytes * pictureHeight, 0,
                textureRowBytes * (height - pictureHeight));
    pixels = enlarged.data();
}

// Copies the highest set bit of value - 1 into all lower bits, then adds one: 5 gives 4, then 5,
// then 7, and returns 8. Subtracting first keeps 8 at 8; 0 wraps to all ones and back to 0.
uint32_t OpenGL::nextPowerOfTwo(uint32_t value) {
    value -= 1;
    value |= value >> 16;
    value |= value >> 8;
    value |= value >> 4;
    value |= value >> 2;
    value |= value >> 1;
    return value + 1;
}
