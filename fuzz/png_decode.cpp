// Arbitrary bytes through the image kit and the texture layout code: whatever
// the bytes, decoding either fails cleanly or yields a picture whose RGBA
// encodings and texture blocks keep their promises and agree.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Common/Utils/OpenGL/ImageKit.h"
#include "Common/Utils/OpenGL/TexturePixels.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool isPowerOfTwo(uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

void checkPicture(const ImageKit& kit) {
    const uint32_t width = kit.width();
    const uint32_t height = kit.height();
    require(width >= 1 && width <= ImageKit::maxSide);
    require(height >= 1 && height <= ImageKit::maxSide);
    require(kit.colorType() != ImageKit::ColorType::none);

    RgbaPixels rgba(kit);  // must not raise for a decoded picture
    const std::size_t rowBytes = std::size_t{width} * 4;
    require(static_cast<std::size_t>(rgba.size) == rowBytes * height);

    // The flipped encoding is the same rows in the other order.
    uint8_t* flipped = nullptr;
    int32_t flippedSize = 0;
    require(kit.encodeToRgba(flipped, flippedSize, true));
    require(flippedSize == rgba.size);
    for (uint32_t row = 0; row < height; ++row) {
        require(std::memcmp(flipped + rowBytes * row, rgba.buffer + rowBytes * (height - 1 - row),
                            rowBytes) == 0);
    }
    ImageKit::freeBuffer(flipped);

    if (kit.colorType() == ImageKit::ColorType::rgb) {
        rgba.makeOpaque();
        for (int32_t i = 3; i < rgba.size; i += 4) require(rgba.buffer[i] == 0xFF);
    }

    const TexturePixels texture(rgba, width, height);
    require(isPowerOfTwo(texture.width) && texture.width >= width && texture.width / 2 < width);
    require(isPowerOfTwo(texture.height) && texture.height >= height && texture.height / 2 < height);
    // The kit's own block, the one the loader uploads, holds the same texels.
    const TexturePixels lent(kit);
    require(lent.width == texture.width && lent.height == texture.height &&
            lent.pixels == kit.textureBlock());
    require(std::memcmp(lent.pixels, texture.pixels, std::size_t{texture.width} * texture.height * 4) == 0);
    if (texture.width == width && texture.height == height) {
        require(texture.pixels == rgba.buffer && texture.enlarged.empty());
        return;
    }
    require(texture.pixels == texture.enlarged.data());
    require(texture.enlarged.size() == std::size_t{texture.width} * texture.height * 4);
    const std::size_t textureRowBytes = std::size_t{texture.width} * 4;
    for (uint32_t row = 0; row < texture.height; ++row) {
        const uint8_t* line = texture.pixels + textureRowBytes * row;
        std::size_t firstPadding = 0;
        if (row < height) {
            require(std::memcmp(line, rgba.buffer + rowBytes * row, rowBytes) == 0);
            firstPadding = rowBytes;
        }
        for (std::size_t i = firstPadding; i < textureRowBytes; ++i) require(line[i] == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    ImageKit kit;
    if (!kit.decode(data, size, ImageKit::Format::png)) {
        require(kit.width() == 0 && kit.height() == 0 && kit.colorType() == ImageKit::ColorType::none);
        uint8_t* buffer = nullptr;
        int32_t bufferSize = 0;
        require(!kit.encodeToRgba(buffer, bufferSize, false) && buffer == nullptr);
        return 0;
    }
    checkPicture(kit);
    // A second decode of the same bytes gives the same picture.
    ImageKit again;
    require(again.decode(data, size, ImageKit::Format::png));
    require(again.width() == kit.width() && again.height() == kit.height() &&
            again.colorType() == kit.colorType());
    return 0;
}
