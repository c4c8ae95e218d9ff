// A small image kit: decodes PNG bytes from memory (libpng + zlib) and hands
// the pixels out as RGBA, bottom row first, the layout GL textures want.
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

    // A new buffer of width × height pixels, 4 bytes each (red, green, blue,
    // alpha), rows packed, the bottom row first unless `flip` is set. `buffer`
    // must be null on entry; free it with freeBuffer. False for an empty image.
    // Without an alpha channel the alpha bytes carry no meaning.
    bool encodeToRgba(uint8_t*& buffer, int32_t& size, bool flip) const;
    static void freeBuffer(uint8_t* buffer);

    // Releases the pixels; the image is empty afterwards.
    void destroy();

private:
    uint8_t* pixels_;  // RGBA, bottom row first; malloc'ed
    uint32_t width_;
    uint32_t height_;
    ColorType colorType_;
};
