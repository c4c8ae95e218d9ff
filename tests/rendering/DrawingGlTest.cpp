// Pictures drawn in window pixels, read back from the frame.
#include <cstdlib>

#include "Common/Utils/OpenGL/Helpers.h"
#include "tests/rendering/GlFixture.h"
#include "tests/rendering/TestPictures.h"

namespace {

// Pictures, either generated with makePng or loaded from the program's resources, are uploaded as
// textures, drawn inside an OglFrame onto the 800 × 480 view and compared with pixels read back
// from it. The frame's scope closes before the pixels are read. Expected colours come from the
// same function that painted the source, or from kUnder where the picture should let the
// background through. near does the comparing, with a tolerance that drops to 0 where blending
// must leave a colour untouched.
constexpr Rgba kRed{220, 20, 20, 255};
constexpr Rgba kBlue{20, 40, 230, 255};
constexpr Rgba kGreen{20, 210, 40, 255};
constexpr Rgba kYellow{240, 220, 10, 255};
// Differs from each of the four colours above by at least 180 in some channel, so background
// showing through cannot pass for a picture colour.
constexpr Rgb kUnder{200, 0, 200};  // what lies under the pictures

Rgb rgb(Rgba colour) {
    return Rgb{colour.red, colour.green, colour.blue};
}

::testing::AssertionResult near(Rgb got, Rgb expected, int tolerance = 2) {
    // The limit is inclusive and applies to each channel separately: with the default of 2, a red
    // of 220 accepts 218 to 222.
    if (std::abs(got.red - expected.red) <= tolerance && std::abs(got.green - expected.green) <= tolerance &&
        std::abs(got.blue - expected.blue) <= tolerance) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "got (" << int(got.red) << "," << int(got.green) << "," << int(got.blue) << "), expected ("
           << int(expected.red) << "," << int(expected.green) << "," << int(expected.blue) << ")";
}

// Left half red, right half blue.
Rgba halves(int x, int, int width) {
    // The row is ignored. For a width of 800, columns 0 to 399 are red and 400 to 799 blue.
    return x < width / 2 ? kRed : kBlue;
}

class Drawing : public GlFixture {
protected:
    // The frame object ends with this method, so callers can read pixels as soon as it returns.
    // White as the drawing colour keeps the texture's own colours from being tinted. Nothing is
    // cleared here; whatever the picture leaves uncovered keeps its earlier content.
    void drawInFrame(const OpenGL::Image2D& image, float left, float top, float right, float bottom) {
        OglFrame frame(drawing);
        setColor(0xFFFFFFFFu);
        drawing.drawImage(image, left, top, right, bottom);
    }
};

}  // namespace

TEST_F(Drawing, TheChooserBackgroundIsSqueezedIntoTheWholeView) {
    // 800 × 482 in a 1024 × 512 texture: two green rows on top, two yellow
    // rows at the bottom, red and blue halves between.
    const auto background = uploadPng(makePng(800, 482, 3, [](int x, int y) {
        if (y < 2) return kGreen;
        if (y >= 480) return kYellow;
        return halves(x, y, 800);
    }));
    clearTo(kUnder.red, kUnder.green, kUnder.blue);
    drawInFrame(*background, 0, 0, 800, 480);

    // Squeezing 482 rows into 480 puts the centre of view row 0 at source row 0.5 × 482 / 480 ≈
    // 0.50, still green, and that of row 479 at about 481.5, still yellow. Columns map one to one,
    // so the red and blue boundary stays between 399 and 400.
    EXPECT_TRUE(near(gl->readPixel(5, 0), rgb(kGreen)));
    EXPECT_TRUE(near(gl->readPixel(795, 479), rgb(kYellow)));
    EXPECT_TRUE(near(gl->readPixel(0, 240), rgb(kRed)));
    EXPECT_TRUE(near(gl->readPixel(399, 240), rgb(kRed)));
    EXPECT_TRUE(near(gl->readPixel(400, 240), rgb(kBlue)));
    EXPECT_TRUE(near(gl->readPixel(799, 240), rgb(kBlue))) << "the padding of the texture must not show";
}

TEST_F(Drawing, AButtonMapsOneToOneAndItsTransparentCornersShowWhatIsUnder) {
    // One-pixel stripes and a transparent 6 × 6 corner: any scaling or
    // half-pixel shift blends the stripes.
    auto button = [](int x, int y) {
        // Columns 0 to 5 and 372 to 377 meet rows 0 to 5 and 54 to 59, which gives four corner
        // squares.
        const bool corner = (x < 6 || x >= 372) && (y < 6 || y >= 54);
        if (corner) return Rgba{0, 0, 0, 0};
        // Neighbouring pixels differ by 240 in red, so an even blend of two gives 130, far outside
        // the tolerance of near. Blue stays within a byte because the last row gives 59 × 4 = 236.
        const uint8_t stripe = (x + y) % 2 ? 250 : 10;
        return Rgba{stripe, static_cast<uint8_t>(x % 256), static_cast<uint8_t>(y * 4), 255};
    };
    const auto picture = uploadPng(makePng(378, 60, 4, button));
    const auto under = uploadSolid(16, 16, Rgba{kUnder.red, kUnder.green, kUnder.blue, 255});
    {
        OglFrame frame(drawing);
        setColor(0xFFFFFFFFu);
        drawing.drawImage(*under, 0, 0, 800, 480);
        // 589 − 211 = 378 and 190 − 130 = 60, exactly the picture's size, so one texel falls on
        // one pixel.
        drawing.drawImage(*picture, 211, 130, 589, 190);
    }
    const std::vector<uint8_t> pixels = gl->readPixels();
    std::size_t wrong = 0;
    // The scan reaches 5 rows and 6 columns beyond the button on each side, so a picture spilling
    // over its edges is counted too.
    for (int y = 125; y < 195; ++y) {
        for (int x = 205; x < 595; ++x) {
            const uint8_t* got = &pixels[(static_cast<std::size_t>(y) * 800 + x) * 4];
            Rgb expected = kUnder;
            if (x >= 211 && x < 589 && y >= 130 && y < 190) {
                const Rgba source = button(x - 211, y - 130);
                // A transparent source pixel keeps kUnder as its expected colour.
                if (source.alpha == 255) expected = rgb(source);
            }
            wrong += !near(Rgb{got[0], got[1], got[2]}, expected);
        }
    }
    EXPECT_EQ(wrong, 0u);
}

TEST_F(Drawing, TheBuiltInButtonsHaveTransparentCorners) {
    const auto under = uploadSolid(16, 16, Rgba{kUnder.red, kUnder.green, kUnder.blue, 255});
    for (int id : {114, 115, 116, 117}) {
        const auto button = OpenGL::loadImage(nullptr, id, u"PNG");
        {
            OglFrame frame(drawing);
            setColor(0xFFFFFFFFu);
            drawing.drawImage(*under, 0, 0, 800, 480);
            drawing.drawImage(*button, 211, 130, 589, 190);
        }
        // No tolerance: a corner that is even slightly opaque would shift the colour under it.
        EXPECT_TRUE(near(gl->readPixel(211, 130), kUnder, 0)) << id;
        EXPECT_TRUE(near(gl->readPixel(588, 189), kUnder, 0)) << id;
        // Passes when at least one channel is more than 40 away from the background.
        EXPECT_FALSE(near(gl->readPixel(400, 160), kUnder, 40)) << id << ": the bar covers the middle";
    }
}

TEST_F(Drawing, ReversedEdgesMirrorThePicture) {
    const auto picture = uploadPng(makePng(64, 32, 3, [](int x, int y) {
        if (y < 16) return halves(x, y, 64);
        return x < 32 ? kGreen : kYellow;
    }));
    drawInFrame(*picture, 800, 0, 0, 480);  // right < left
    // Mirrored left to right, view column 100 shows source column 56 of 64, in the blue half; view
    // row 100 is still in the upper half.
    EXPECT_TRUE(near(gl->readPixel(100, 100), rgb(kBlue)));
    EXPECT_TRUE(near(gl->readPixel(700, 100), rgb(kRed)));
    drawInFrame(*picture, 0, 480, 800, 0);  // bottom < top
    // Mirrored top to bottom, view row 100 shows source row 25 of 32, in the green and yellow
    // half, and row 380 shows row 6, in the red and blue half.
    EXPECT_TRUE(near(gl->readPixel(100, 100), rgb(kGreen)));
    EXPECT_TRUE(near(gl->readPixel(700, 380), rgb(kBlue)));
}

// At 1024 × 1024 there is no padding, so the four corners of the view must show the four quarters
// of the picture right up to the texture's edges.
TEST_F(Drawing, APowerOfTwoPictureFillsItsWholeTexture) {
    const auto picture = uploadPng(makePng(1024, 1024, 3, [](int x, int y) {
        if (y < 512) return halves(x, y, 1024);
        return x < 512 ? kGreen : kYellow;
    }));
    drawInFrame(*picture, 0, 0, 800, 480);
    EXPECT_TRUE(near(gl->readPixel(0, 0), rgb(kRed)));
    EXPECT_TRUE(near(gl->readPixel(799, 0), rgb(kBlue)));
    EXPECT_TRUE(near(gl->readPixel(0, 479), rgb(kGreen)));
    EXPECT_TRUE(near(gl->readPixel(799, 479), rgb(kYellow)));
}

TEST_F(Drawing, AnRgbPictureIsOpaqueAndItsPaddingTransparent) {
    // Drawing the whole 1024 × 512 texture shows the padding texels too.
    const auto picture = uploadSolid(800, 482, kGreen);
    const GLuint texture = picture->texture()->id();
    auto drawTexture = [&](float left, float top, float right, float bottom) {
        // Clearing before each draw keeps the first quad from showing through the transparent
        // padding of the second.
        clearTo(kUnder.red, kUnder.green, kUnder.blue);
        OglFrame frame(drawing);
        setColor(0xFFFFFFFFu);
        drawing.drawTexturedQuad(texture, left, top, right, bottom);
    };
    // Texel rows 482 to 511 (padding) land on y 0 to 29.
    drawTexture(0, 0, 1024, 512);
    // The quad is as large as the texture, so y 10 shows texel row 501, in the padding, and y 100
    // shows row 411, in the picture.
    EXPECT_TRUE(near(gl->readPixel(400, 10), kUnder, 0));
    EXPECT_TRUE(near(gl->readPixel(400, 100), rgb(kGreen), 0));
    // Texel columns 800 to 1023 (padding) land on x 576 to 799.
    drawTexture(-224, 0, 800, 512);
    // With the left edge at −224, x 700 shows texel column 924, in the padding, and x 300 shows
    // column 524, in the picture.
    EXPECT_TRUE(near(gl->readPixel(700, 100), kUnder, 0));
    EXPECT_TRUE(near(gl->readPixel(300, 100), rgb(kGreen), 0));
}

TEST_F(Drawing, TheChooserBackgroundKeepsItsHeadingAboveTheButtons) {
    const auto background = OpenGL::loadImage(nullptr, 107, u"PNG");
    drawInFrame(*background, 0, 0, 800, 480);
    const std::vector<uint8_t> pixels = gl->readPixels();
    std::size_t whiteAbove = 0;
    std::size_t lightBelow = 0;
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 800; ++x) {
            const uint8_t* p = &pixels[(static_cast<std::size_t>(y) * 800 + x) * 4];
            // All three channels must exceed 200, so a bright but saturated colour does not count
            // as light.
            const bool light = p[0] > 200 && p[1] > 200 && p[2] > 200;
            (y < 125 ? whiteAbove : lightBelow) += light;
        }
    }
    EXPECT_GT(whiteAbove, 1000u) << "a white heading near the top";
    EXPECT_EQ(lightBelow, 0u) << "nothing but grey where the buttons go";
    EXPECT_TRUE(near(gl->readPixel(0, 479), gl->readPixel(799, 240), 0)) << "a plain surface";
}
