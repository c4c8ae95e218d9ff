// Decoding PNG bytes and laying the pixels out for a texture, without GL.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

#include "Common/Utils/OpenGL/ImageKit.h"
#include "Common/Utils/OpenGL/TexturePixels.h"
#include "tests/rendering/TestPictures.h"

namespace {

// PNG bytes made in memory go through ImageKit to RgbaPixels and on to TexturePixels, and each
// stage is compared with the function that painted the source. The buffers hold the bottom row
// first while the painting functions count y from the top, so the checks convert between the two.
// RgbaPixels needs a decoded picture, and TexturePixels needs an RgbaPixels large enough for the
// size it is given. Damaged, oversized or empty input must be refused without leaving a picture in
// the kit.
Rgba patterned(int x, int y) {
    return Rgba{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 3), static_cast<uint8_t>(x ^ y),
                static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : 128 + x % 100)};
}

bool decode(ImageKit& kit, const std::vector<uint8_t>& bytes) {
    return kit.decode(bytes.data(), bytes.size(), ImageKit::Format::png);
}

// The RGBA bytes of picture pixel (x, y), y down from the top.
const uint8_t* bufferPixel(const RgbaPixels& rgba, uint32_t width, uint32_t height, uint32_t x, uint32_t y) {
    // In a 37 × 11 picture, pixel (0, 0) is in the last stored row, at byte 10 × 37 × 4 = 1480.
    return rgba.buffer + ((height - 1 - y) * width + x) * 4;
}

// Overwrites four existing bytes, highest first, without growing the vector, so at + 3 must lie
// inside it. 4096 becomes 0, 0, 16, 0.
void putBigEndian(std::vector<uint8_t>& bytes, std::size_t at, uint32_t value) {
    bytes[at] = static_cast<uint8_t>(value >> 24);
    bytes[at + 1] = static_cast<uint8_t>(value >> 16);
    bytes[at + 2] = static_cast<uint8_t>(value >> 8);
    bytes[at + 3] = static_cast<uint8_t>(value);
}

// The same PNG with a different size in its header (and a CRC that fits).
std::vector<uint8_t> withHeaderSize(std::vector<uint8_t> png, uint32_t width, uint32_t height) {
    // The 8-byte signature, the chunk length and the chunk type come before the header data, which
    // puts the width at byte 16 and the height at byte 20.
    putBigEndian(png, 16, width);
    putBigEndian(png, 20, height);
    // The checksum covers the 4-byte chunk type and the 13 data bytes, 17 in all from byte 12, and
    // is stored right after them at byte 29. It must be computed after both sizes are written;
    // otherwise a checksum error could cause the refusal instead of the size.
    const uLong crc = crc32(0, png.data() + 12, 17);
    putBigEndian(png, 29, static_cast<uint32_t>(crc));
    return png;
}

}  // namespace

TEST(ImageKit, DecodesRgbaWithItsOwnAlphaBottomRowFirst) {
    ImageKit kit;
    ASSERT_TRUE(decode(kit, makePng(37, 11, 4, patterned)));
    EXPECT_EQ(kit.width(), 37u);
    EXPECT_EQ(kit.height(), 11u);
    EXPECT_EQ(kit.colorType(), ImageKit::ColorType::rgba);

    RgbaPixels rgba(kit);
    ASSERT_EQ(rgba.size, 37 * 11 * 4);
    for (uint32_t y = 0; y < 11; ++y) {
        for (uint32_t x = 0; x < 37; ++x) {
            // Some patterned pixels have alpha 0 but non-zero colour, so this also demands that
            // colour under full transparency survives unchanged.
            const Rgba expected = patterned(static_cast<int>(x), static_cast<int>(y));
            const uint8_t* got = bufferPixel(rgba, 37, 11, x, y);
            ASSERT_EQ(got[0], expected.red) << x << "," << y;
            ASSERT_EQ(got[1], expected.green) << x << "," << y;
            ASSERT_EQ(got[2], expected.blue) << x << "," << y;
            ASSERT_EQ(got[3], expected.alpha) << x << "," << y;
        }
    }
}

TEST(ImageKit, FlippedEncodingStartsWithTheTopRow) {
    ImageKit kit;
    ASSERT_TRUE(decode(kit, makePng(5, 4, 3, patterned)));
    uint8_t* flipped = nullptr;
    uint8_t* unflipped = nullptr;
    int32_t size = 0;
    ASSERT_TRUE(kit.encodeToRgba(flipped, size, true));
    ASSERT_TRUE(kit.encodeToRgba(unflipped, size, false));
    for (int row = 0; row < 4; ++row) {
        // One row is 5 pixels of 4 bytes. Row 0 of the flipped buffer must equal row 3 of the
        // other.
        EXPECT_EQ(std::memcmp(flipped + row * 20, unflipped + (3 - row) * 20, 20), 0) << "row " << row;
    }
    EXPECT_EQ(flipped[0], patterned(0, 0).red);
    // Each successful encode hands its buffer to the caller, who gives it back through freeBuffer.
    ImageKit::freeBuffer(flipped);
    ImageKit::freeBuffer(unflipped);
}

TEST(ImageKit, EncodingRefusesAnEmptyImageAndABufferAlreadyGiven) {
    ImageKit kit;
    uint8_t* buffer = nullptr;
    int32_t size = 0;
    EXPECT_FALSE(kit.encodeToRgba(buffer, size, false));
    EXPECT_THROW(RgbaPixels{kit}, std::runtime_error);

    ASSERT_TRUE(decode(kit, makePng(2, 2, 3, patterned)));
    uint8_t placeholder = 0;
    // A non-null pointer makes the encode refuse even though the kit now holds a picture, and the
    // pointer must come back unchanged.
    buffer = &placeholder;
    EXPECT_FALSE(kit.encodeToRgba(buffer, size, false));
    EXPECT_EQ(buffer, &placeholder);

    // After destroy the kit behaves like one that never decoded anything: no encoding, and a width
    // of 0.
    kit.destroy();
    buffer = nullptr;
    EXPECT_FALSE(kit.encodeToRgba(buffer, size, false));
    EXPECT_EQ(kit.width(), 0u);
}

TEST(ImageKit, RefusesBytesThatAreNoReadablePng) {
    const std::vector<uint8_t> good = makePng(64, 64, 4, patterned);
    std::vector<uint8_t> badCrc = good;
    badCrc[40] ^= 0x55;  // inside the compressed pixels
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"empty", {}},
        {"text", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}},
        {"signature only", std::vector<uint8_t>(good.begin(), good.begin() + 8)},
        {"truncated in the header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"truncated in the pixels", std::vector<uint8_t>(good.begin(), good.end() - 30)},
        {"damaged pixel data", badCrc},
        {"zero width", withHeaderSize(good, 0, 64)},
        // Bigger than any picture the loader has: refused before any pixel
        // memory is taken, whatever the rest of the file says.
        {"too wide", withHeaderSize(good, 4096, 64)},
        {"too high", withHeaderSize(good, 64, 100000)},
        {"huge", withHeaderSize(good, 0x7FFFFFFF, 0x7FFFFFFF)},
    };
    for (const auto& [name, bytes] : cases) {
        ImageKit kit;
        // Decoding a good picture first gives the failing decode something to clear; on a fresh
        // kit the zero width below would prove nothing.
        ASSERT_TRUE(decode(kit, good));
        EXPECT_FALSE(decode(kit, bytes)) << name;
        // A failed decode leaves no picture behind.
        EXPECT_EQ(kit.width(), 0u) << name;
        EXPECT_EQ(kit.colorType(), ImageKit::ColorType::none) << name;
    }
}

TEST(ImageKit, ReadsPaletteAndGreyPicturesAsEightBitColour) {
    // The same grey ramp written as grey, grey with alpha and palette PNGs
    // decodes to the same colour values.
    const int width = 16;
    const int height = 3;
    struct Case {
        const char* name;
        png_uint_32 format;
        ImageKit::ColorType type;
    };
    for (const Case& c : {Case{"grey", PNG_FORMAT_GRAY, ImageKit::ColorType::rgb},
                          Case{"grey alpha", PNG_FORMAT_GA, ImageKit::ColorType::rgba},
                          Case{"palette", PNG_FORMAT_RGB_COLORMAP, ImageKit::ColorType::rgb}}) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = c.format;
        std::vector<uint8_t> colormap;
        if (c.format & PNG_FORMAT_FLAG_COLORMAP) {
            image.colormap_entries = 256;
            // Entry v is the grey (v, v, v), so a palette index means the same value as a grey
            // sample.
            for (int v = 0; v < 256; ++v) colormap.insert(colormap.end(), 3, static_cast<uint8_t>(v));
        }
        // A palette picture stores one index byte per pixel, whatever the number of channels in
        // its colour map.
        const int channels = (c.format & PNG_FORMAT_FLAG_COLORMAP) ? 1 : PNG_IMAGE_PIXEL_CHANNELS(c.format);
        std::vector<uint8_t> pixels(static_cast<std::size_t>(width * height * channels));
        for (int i = 0; i < width * height; ++i) {
            // The last of the 48 pixels gets 47 × 5 = 235, so the ramp never wraps.
            pixels[i * channels] = static_cast<uint8_t>(i * 5);
            if (channels == 2) pixels[i * 2 + 1] = 200;
        }
        const void* map = colormap.empty() ? nullptr : colormap.data();
        png_alloc_size_t size = 0;
        // With no memory given, this call only works out the size; the second call writes into a
        // vector of that size.
        ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, map)) << c.name;
        std::vector<uint8_t> png(size);
        ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, map)) << c.name;

        ImageKit kit;
        ASSERT_TRUE(decode(kit, png)) << c.name;
        EXPECT_EQ(kit.colorType(), c.type) << c.name;
        RgbaPixels rgba(kit);
        const uint8_t* pixel = bufferPixel(rgba, width, height, 3, 1);  // ramp value 19 * 5
        EXPECT_EQ(pixel[0], 95) << c.name;
        EXPECT_EQ(pixel[1], 95) << c.name;
        EXPECT_EQ(pixel[2], 95) << c.name;
        if (c.type == ImageKit::ColorType::rgba) {
            EXPECT_EQ(pixel[3], 200) << c.name;
        }
    }
}

TEST(TexturePixels, EnlargesTheChooserBackgroundWithTransparentPadding) {
    ImageKit kit;
    ASSERT_TRUE(decode(kit, makePng(800, 482, 3, patterned)));
    RgbaPixels rgba(kit);
    ASSERT_EQ(kit.colorType(), ImageKit::ColorType::rgb);
    // Must run before TexturePixels is built, because the enlarged texture is a separate copy of
    // these pixels.
    rgba.makeOpaque();
    const TexturePixels texture(rgba, 800, 482);
    ASSERT_EQ(texture.width, 1024u);
    ASSERT_EQ(texture.height, 512u);
    ASSERT_EQ(texture.pixels, texture.enlarged.data());
    ASSERT_EQ(texture.enlarged.size(), 1024u * 512 * 4);

    std::size_t wrong = 0;
    for (uint32_t row = 0; row < 512; ++row) {
        for (uint32_t column = 0; column < 1024; ++column) {
            const uint8_t* texel = texture.pixels + (row * 1024 + column) * 4;
            if (row < 482 && column < 800) {
                // Texture row 0 is the picture's bottom row.
                const Rgba expected = patterned(static_cast<int>(column), static_cast<int>(481 - row));
                // The picture covers rows 0 to 481 and columns 0 to 799 of the texture. Mismatches
                // are counted rather than asserted one by one, so a fault gives a single failure
                // instead of up to 524288.
                wrong += texel[0] != expected.red || texel[1] != expected.green ||
                         texel[2] != expected.blue || texel[3] != 255;
            } else {
                // Padding must be zero in colour as well as alpha.
                wrong += texel[0] != 0 || texel[1] != 0 || texel[2] != 0 || texel[3] != 0;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST(TexturePixels, UsesAPowerOfTwoPictureAsItStandsWithoutACopy) {
    ImageKit kit;
    ASSERT_TRUE(decode(kit, makePng(1024, 1024, 3, patterned)));
    RgbaPixels rgba(kit);
    const TexturePixels texture(rgba, 1024, 1024);
    EXPECT_EQ(texture.width, 1024u);
    EXPECT_EQ(texture.height, 1024u);
    // Both sides are already powers of two, so the texture points straight into the buffer of
    // rgba, which must therefore outlive it.
    EXPECT_EQ(texture.pixels, rgba.buffer);
    EXPECT_TRUE(texture.enlarged.empty());
}

TEST(TexturePixels, KeepsTheButtonsTransparentCorners) {
    ImageKit kit;
    ASSERT_TRUE(decode(kit, makePng(378, 60, 4, [](int x, int y) {
                           // Marks columns 0 to 3 and 374 to 377 in rows 0 to 3 and 56 to 59.
                           const bool corner = (x < 4 || x > 373) && (y < 4 || y > 55);
                           return corner ? Rgba{0, 0, 0, 0} : Rgba{60, 65, 72, 255};
                       })));
    RgbaPixels rgba(kit);
    ASSERT_EQ(kit.colorType(), ImageKit::ColorType::rgba);
    const TexturePixels texture(rgba, 378, 60);
    ASSERT_EQ(texture.width, 512u);
    ASSERT_EQ(texture.height, 64u);
    auto alphaAt = [&](uint32_t x, uint32_t yFromTop) {
        // Rows are 512 texels apart, not 378, and picture row 0 is texture row 59. alphaAt(0, 0)
        // therefore reads byte 59 × 512 × 4 + 3 = 120835.
        return texture.pixels[((59 - yFromTop) * 512 + x) * 4 + 3];
    };
    EXPECT_EQ(alphaAt(0, 0), 0);
    EXPECT_EQ(alphaAt(377, 59), 0);
    // Halfway down the left edge and along the top edge the button is opaque, so only the corners
    // are cut out.
    EXPECT_EQ(alphaAt(0, 30), 255);
    EXPECT_EQ(alphaAt(189, 0), 255);
}

TEST(TexturePixels, RefusesABufferThatDoesNotHoldThePicture) {
    ImageKit kit;
    ASSERT_TRUE(decode(kit, makePng(10, 10, 3, patterned)));
    RgbaPixels rgba(kit);
    // The buffer holds 10 × 10 × 4 = 400 bytes, while 11 × 10 pixels would need 440.
    EXPECT_THROW(TexturePixels(rgba, 11, 10), std::runtime_error);
}
