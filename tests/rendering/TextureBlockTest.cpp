// The block the kit decodes into is the texture itself: each picture's texels
// are what libpng's simplified API gives, placed bottom row first in a padded
// block, and what the packed RGBA encoding enlarged by copying gives.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BuildPaths.h"
#include "Common/Utils/OpenGL/ImageKit.h"
#include "Common/Utils/OpenGL/TexturePixels.h"
#include "platform/win32.h"
#include "tests/rendering/TestPictures.h"

namespace {

// Checks the texture block that ImageKit decodes into against two blocks built by other means:
// simplifiedApiBlock() lets libpng fill one directly, and copiedBlock() goes through the packed
// RGBA pixels. firstDifference() turns the first wrong byte into text, so comparing its result
// with "" makes a failure name the texel. Resource pictures are held against libpng alone,
// generated pictures and seed files against both, except where 16-bit samples are converted
// differently. The last tests cover who owns the block: TexturePixels points into the kit's
// memory, so the kit must outlive it, and a failed decode takes the block away.
std::vector<uint8_t> resourceBytes(int id) {
    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(static_cast<UINT>(id)), u"PNG");
    if (resource == nullptr) return {};
    const auto* bytes = static_cast<const uint8_t*>(LoadResource(nullptr, resource));
    return std::vector<uint8_t>(bytes, bytes + SizeofResource(nullptr, resource));
}

std::vector<uint8_t> fileBytes(const std::filesystem::path& path) {
    // A file that can't be opened gives an empty vector rather than an error, so callers have to
    // check for emptiness. The stream buffer iterators copy each byte as it is, whitespace
    // included.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// libpng's own reading of the picture as 8-bit RGBA, bottom row first in a
// zeroed block of the given size.
std::vector<uint8_t> simplifiedApiBlock(const std::vector<uint8_t>& png, uint32_t blockWidth,
                                        uint32_t blockHeight) {
    // libpng requires the control structure to be zeroed apart from its version before reading
    // begins.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns a vector.
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    // Set after the header is read, since reading it fills in the picture's own format. Asking for
    // RGBA makes libpng add alpha 255 where the picture has none.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> block(std::size_t{blockWidth} * blockHeight * 4, 0);
    // A negative stride makes libpng start from the last picture row of the
    // buffer's first image.height rows, so the top row lands highest.
    const png_int_32 stride = -static_cast<png_int_32>(blockWidth * 4);
    // For an 800 x 482 picture in a 1024 x 512 block the stride is -4096: the picture's bottom row
    // goes to block row 0, its top row to row 481, and rows 482 to 511 stay zero, as do columns
    // 800 to 1023 of each row.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, block.data(), stride, nullptr));
    return block;
}

// Where two blocks first differ, "" when they are equal.
std::string firstDifference(const uint8_t* got, const std::vector<uint8_t>& expected, uint32_t blockWidth) {
    // The length comes from `expected` alone, so `got` must point to at least that many bytes.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (got[i] != expected[i]) {
            const std::size_t texel = i / 4;
            // With a block width of 512, byte 2054 is texel 513, reported as (1, 1) byte 2, which
            // is blue. Rows count upwards from the picture's bottom row, unlike the y of
            // makePng().
            return "texel (" + std::to_string(texel % blockWidth) + ", " +
                   std::to_string(texel / blockWidth) + ") byte " + std::to_string(i % 4) + ": " +
                   std::to_string(got[i]) + " instead of " + std::to_string(expected[i]);
        }
    }
    return "";
}

// The block the long way round: the packed RGBA encoding, alpha set for
// pictures without an alpha channel, then enlarged by copying.
std::vector<uint8_t> copiedBlock(const ImageKit& kit) {
    RgbaPixels rgba(kit);
    // Has to happen before the enlarging below, which takes its texels from these pixels. Only the
    // picture's own texels become opaque that way, and the padding stays zero.
    if (kit.colorType() != ImageKit::ColorType::rgba) rgba.makeOpaque();
    const TexturePixels texture(rgba, kit.width(), kit.height());
    // Copied out because `rgba` and `texture` are destroyed on return.
    return std::vector<uint8_t>(texture.pixels,
                                texture.pixels + std::size_t{texture.width} * texture.height * 4);
}

}  // namespace

TEST(TextureBlock, EveryResourcePictureIsLibpngsOwnReadingPlacedBottomUp) {
    const struct {
        int id;
        uint32_t blockWidth, blockHeight;
    } pictures[] = {{107, 1024, 512}, {108, 1024, 1024}, {114, 512, 64},  {115, 512, 64},
                    {116, 512, 64},   {117, 512, 64},    {118, 1024, 512}};
    for (const auto& picture : pictures) {
        const std::vector<uint8_t> png = resourceBytes(picture.id);
        ASSERT_FALSE(png.empty()) << picture.id;
        ImageKit kit;
        ASSERT_TRUE(kit.decode(png.data(), png.size(), ImageKit::Format::png)) << picture.id;
        const TexturePixels texture(kit);
        // The sizes are asserted first because the reference block is built with the texture's own
        // size. A wrong size would otherwise go unnoticed in the comparison.
        ASSERT_EQ(texture.width, picture.blockWidth) << picture.id;
        ASSERT_EQ(texture.height, picture.blockHeight) << picture.id;
        EXPECT_EQ(firstDifference(texture.pixels, simplifiedApiBlock(png, texture.width, texture.height),
                                  texture.width),
                  "")
            << picture.id;
    }
}

TEST(TextureBlock, IsWhatTheRgbaEncodingEnlargedByCopyingGives) {
    // The casts wrap, so neighbouring texels differ and a shifted or swapped row or channel shows
    // up. Texel (1, 0) is 7, 0, 1 with alpha 129. Where x + y divides by 3 alpha is 0 while the
    // colour is kept, which catches a decoder that clears or premultiplies the colour of
    // transparent texels.
    const auto patterned = [](int x, int y) {
        return Rgba{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 3), static_cast<uint8_t>(x ^ y),
                    static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : 128 + x % 100)};
    };
    struct Case {
        std::string name;
        std::vector<uint8_t> png;
        // libpng's simplified API takes 16-bit samples as linear light and
        // converts them to sRGB; the kit keeps each sample's high byte.
        bool sixteenBit = false;
    };
    // The sizes cover padding on both sides, on one and on none: 37 x 11 goes into 64 x 16, 5 x
    // 1024 into 8 x 1024, 1024 x 3 into 1024 x 4, and 64 x 64 fits exactly.
    std::vector<Case> cases = {
        {"1 x 1 rgb", makePng(1, 1, 3, patterned)},
        {"37 x 11 rgba", makePng(37, 11, 4, patterned)},
        {"800 x 482 rgb", makePng(800, 482, 3, patterned)},
        {"378 x 60 rgba", makePng(378, 60, 4, patterned)},
        {"64 x 64 rgba, no padding", makePng(64, 64, 4, patterned)},
        {"5 x 1024 rgb, padded only sideways", makePng(5, 1024, 3, patterned)},
        {"1024 x 3 rgb, padded only upwards", makePng(1024, 3, 3, patterned)},
    };
    for (const char* seed :
         {"grey", "grey_alpha", "interlaced", "one_bit", "palette", "rgb", "rgba", "sixteen_bit"}) {
        cases.push_back({seed,
                         fileBytes(std::filesystem::path(KT7_SOURCE_DIR) / "fuzz/seeds/png_decode" /
                                   (std::string(seed) + ".png")),
                         std::string(seed) == "sixteen_bit"});
    }
    for (const Case& c : cases) {
        ASSERT_FALSE(c.png.empty()) << c.name;
        ImageKit kit;
        ASSERT_TRUE(kit.decode(c.png.data(), c.png.size(), ImageKit::Format::png)) << c.name;
        const TexturePixels texture(kit);
        EXPECT_EQ(texture.width, OpenGL::nextPowerOfTwo(kit.width())) << c.name;
        EXPECT_EQ(texture.height, OpenGL::nextPowerOfTwo(kit.height())) << c.name;
        // Holds for 16-bit pictures too, since both blocks come from the same kit and its way of
        // reducing samples.
        EXPECT_EQ(firstDifference(texture.pixels, copiedBlock(kit), texture.width), "") << c.name;
        if (c.sixteenBit) continue;
        EXPECT_EQ(firstDifference(texture.pixels, simplifiedApiBlock(c.png, texture.width, texture.height),
                                  texture.width),
                  "")
            << c.name;
    }
}

TEST(TextureBlock, IsLentByTheKitWithoutACopy) {
    ImageKit kit;
    const std::vector<uint8_t> png = makePng(800, 482, 3, [](int, int) { return Rgba{1, 2, 3, 0}; });
    ASSERT_TRUE(kit.decode(png.data(), png.size(), ImageKit::Format::png));
    const TexturePixels texture(kit);
    // The same address, not merely equal bytes, is what proves that nothing was copied.
    EXPECT_EQ(texture.pixels, kit.textureBlock());
    EXPECT_TRUE(texture.enlarged.empty());
    EXPECT_EQ(kit.textureBlockWidth(), 1024u);
    EXPECT_EQ(kit.textureBlockHeight(), 512u);
}

TEST(TextureBlock, AnImageWithoutAPictureHasNoBlock) {
    ImageKit kit;
    EXPECT_EQ(kit.textureBlock(), nullptr);
    // The braces matter: with parentheses this statement would declare a new variable named `kit`
    // instead of building a temporary from the existing one.
    EXPECT_THROW(TexturePixels{kit}, std::runtime_error);

    // A good picture is decoded first, so that the failed decode below has a block to drop. A kit
    // that kept the old one would show a stale picture.
    const std::vector<uint8_t> png = makePng(3, 3, 3, [](int, int) { return Rgba{9, 9, 9, 9}; });
    ASSERT_TRUE(kit.decode(png.data(), png.size(), ImageKit::Format::png));
    ASSERT_NE(kit.textureBlock(), nullptr);
    const std::vector<uint8_t> notPng = {'n', 'o', 'p', 'e'};
    EXPECT_FALSE(kit.decode(notPng.data(), notPng.size(), ImageKit::Format::png));
    EXPECT_EQ(kit.textureBlock(), nullptr);
    EXPECT_EQ(kit.textureBlockWidth(), 0u);
    EXPECT_EQ(kit.textureBlockHeight(), 0u);
    // EXPECT_THROW checks only the type of the exception, so the text is checked by hand.
    try {
        const TexturePixels texture(kit);
        ADD_FAILURE() << "an empty image gave a block";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Can't encode to RGBA");
    }
}
