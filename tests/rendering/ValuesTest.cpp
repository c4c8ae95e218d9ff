// Plain value computations of the rendering layer: texture sizes and colours.
#include <gtest/gtest.h>

#include "Common/Utils/OpenGL/Helpers.h"
#include "Common/Utils/OpenGL/Texture2D.h"

// The table takes in exact powers, which stay as they are, and values just past one, such as 1025,
// which double to 2048. 0x7FFFFFFF rounds up to 0x80000000, the largest power that 32 bits hold,
// and 0 gives 0 although it is no power of two.
TEST(NextPowerOfTwo, GivesTheSmallestPowerOfTwoNotBelowTheValue) {
    const struct {
        uint32_t value;
        uint32_t expected;
    } cases[] = {{1, 1},
                 {2, 2},
                 {3, 4},
                 {60, 64},
                 {480, 512},
                 {482, 512},
                 {512, 512},
                 {796, 1024},
                 {800, 1024},
                 {1024, 1024},
                 {1025, 2048},
                 {0x80000000u, 0x80000000u},
                 {0x7FFFFFFFu, 0x80000000u},
                 {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(OpenGL::nextPowerOfTwo(c.value), c.expected) << "value " << c.value;
}

// The constructor takes red, green, blue, alpha, but alpha ends up in the top byte. In the last
// case 0x401 keeps 0x01 and 0x1AB keeps 0xAB, giving 0x01ABCDEF.
TEST(ColorRGBA, PacksAsAlphaRedGreenBlue) {
    const struct {
        ColorRGBA colour;
        uint32_t packed;
    } cases[] = {
        {ColorRGBA(255, 255, 255, 255), 0xFFFFFFFFu},
        {ColorRGBA(0x11, 0x22, 0x33, 0x44), 0x44112233u},
        {ColorRGBA(0, 0, 0, 0), 0u},
        {ColorRGBA(256, 0, 0, 0), 0u},  // only the low byte of each argument counts
        {ColorRGBA(0x1AB, 0x2CD, 0x3EF, 0x401), 0x01ABCDEFu},
    };
    for (const auto& c : cases) EXPECT_EQ(c.colour.toArgb(), c.packed);
}

TEST(ColorRGBA, UnpacksEachByteIntoItsField) {
    const ColorRGBA colour(0x44112233u);
    EXPECT_EQ(colour.red, 0x11);
    EXPECT_EQ(colour.green, 0x22);
    EXPECT_EQ(colour.blue, 0x33);
    EXPECT_EQ(colour.alpha, 0x44);
    // Unpacking and packing again must return the same value, including bytes of 0x80 and above.
    for (uint32_t packed : {0u, 0xFFFFFFFFu, 0x80FF0001u, 0x7F00FF80u})
        EXPECT_EQ(ColorRGBA(packed).toArgb(), packed);
}
