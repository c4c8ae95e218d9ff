// The pixel blocks that turn a decoded picture into a power-of-two texture.
// Kept apart from GL so the layout can be checked without a context.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "Common/Utils/OpenGL/ImageKit.h"

// The kit's packed RGBA encoding of an image (the picture without the
// texture padding), bottom row first; freed by the kit.
struct RgbaPixels {
    uint8_t* buffer;
    int32_t size;
    const ImageKit& image;

    // Raises "Can't encode to RGBA" when the kit cannot encode the image.
    explicit RgbaPixels(const ImageKit& image);
    ~RgbaPixels();
    RgbaPixels(const RgbaPixels&) = delete;
    RgbaPixels& operator=(const RgbaPixels&) = delete;

    // Sets every alpha byte to 255: RGB pictures are drawn fully opaque.
    void makeOpaque();
};

// Leaves new elements uninitialised: the enlarged texture block is written
// in full anyway, picture rows and padding alike.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* where) noexcept {
        ::new (static_cast<void*>(where)) U;
    }
};

// The block handed to GL, with the picture in the lower-left corner and
// transparent black everywhere else. The loader takes it straight from the
// kit, which decodes into that layout (no copy at all). Made from a packed
// RGBA encoding instead, it is that buffer itself when the picture already has
// power-of-two sides, otherwise an enlarged copy.
struct TexturePixels {
    uint32_t width;
    uint32_t height;
    const uint8_t* pixels;
    std::vector<uint8_t, UninitialisedAllocator<uint8_t>> enlarged;

    // Lends the kit's own texture block; it lives as long as the kit image
    // holds that picture. Raises "Can't encode to RGBA" for an empty image,
    // as the RGBA encoding does.
    explicit TexturePixels(const ImageKit& image);
    TexturePixels(const RgbaPixels& rgba, uint32_t pictureWidth, uint32_t pictureHeight);
    TexturePixels(const TexturePixels&) = delete;
    TexturePixels& operator=(const TexturePixels&) = delete;
};

namespace OpenGL {
// The smallest power of two not below `value` (0 for 0).
uint32_t nextPowerOfTwo(uint32_t value);
}  // namespace OpenGL
