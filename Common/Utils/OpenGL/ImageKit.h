// A small image kit: decodes PNG bytes from memory (libpng + zlib) straight
// into the block a GL texture is made from: RGBA, bottom row first, sides
// padded to powers of two with transparent black. The block is lent out as it
// stands (textureBlock) or copied out without its padding (encodeToRgba).
#pragma once

#include <cstddef>
#include <cstdint>

class ImageKit {
public:
    enum class Format { png };
    enum class ColorType { none, rgb, rgba };

    // The largest picture side accepted; the loader's pictures are at most
    // 1024 pixels wide or high, so anything bigger is refused as hostile.
    static constexpr uint32_t maxSide = 2048;

    ImageKit();  // owns no pixels
    ~ImageKit();
    ImageKit(const ImageKit&) = delete;
    ImageKit& operator=(const ImageKit&) = delete;

    // Replaces the image with the picture in `bytes`. False for bytes that are
    // not a PNG this kit can read; the image is then empty.
    bool decode(const uint8_t* bytes, std::size_t byteCount, Format format);

    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    // rgba when the picture has an alpha channel (or a transparency key).
    ColorType colorType() const { return colorType_; }

    // The decoded pixels as a texture block, owned by the image (null when
    // empty): textureBlockWidth × textureBlockHeight texels, the smallest
    // powers of two not below the picture's sides, 4 bytes each (red, green,
    // blue, alpha), the bottom row first. The picture fills the lower-left
    // corner; every other texel is (0, 0, 0, 0). Pictures without an alpha
    // channel have alpha 255 throughout the picture.
    const uint8_t* textureBlock() const { return pixels_; }
    uint32_t textureBlockWidth() const { return blockWidth_; }
    uint32_t textureBlockHeight() const { return blockHeight_; }

    // A new buffer of width × height pixels, 4 bytes each (red, green, blue,
    // alpha), rows packed, the bottom row first unless `flip` is set. `buffer`
    // must be null on entry; free it with freeBuffer. False for an empty image.
    // Without an alpha channel the alpha bytes carry no meaning.
    bool encodeToRgba(uint8_t*& buffer, int32_t& size, bool flip) const;
    static void freeBuffer(uint8_t* buffer);

    // Releases the pixels; the image is empty afterwards.
    void destroy();

private:
    uint8_t* pixels_;  // the texture block; malloc'ed
    uint32_t width_;
    uint32_t height_;
    uint32_t blockWidth_;
    uint32_t blockHeight_;
    ColorType colorType_;
};
