/*
 * Checks which points a chooser button counts as its own. The tests build a button from an entry
 * whose two pictures are one and the same empty image. The parameterised test then overwrites
 * position and size, so that its points meet a known rectangle, while the last test keeps the size
 * that the constructor took from the picture.
 */
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "app/LoaderWindow.h"
#include "scenes/MenuButton.h"

namespace {

AppEntry entryWithPictures(boost::shared_ptr<OpenGL::Image2D> normal) {
    return AppEntry(u"TEST", u"Test\\App.exe", true, normal, normal);
}

boost::shared_ptr<OpenGL::Image2D> emptyPicture() {
    return boost::make_shared<OpenGL::Image2D>(boost::make_shared<OpenGL::Texture2D>(false));
}

struct HitCase {
    const char* name;
    int x;
    int y;
    bool inside;
};

class ButtonHitTest : public ::testing::TestWithParam<HitCase> {};

// A 378 × 60 button centred on an 800-pixel-wide client area; its right and
// bottom edges are outside.
TEST_P(ButtonHitTest, ContainsTheHalfOpenRectangle) {
    LoaderWindow window;
    MenuButton button(entryWithPictures(emptyPicture()), window);
    button.x = 211.0f;
    button.y = 130.0f;
    button.width = 378.0f;
    button.height = 60.0f;
    EXPECT_EQ(button.contains(GetParam().x, GetParam().y), GetParam().inside);
}

// The right edge is 211 + 378 = 589 and the bottom edge 130 + 60 = 190, so (588, 189) is the last
// pixel inside, while x = 589 or y = 190 is already outside.
INSTANTIATE_TEST_SUITE_P(
    Points, ButtonHitTest,
    ::testing::Values(HitCase{"topLeftCorner", 211, 130, true}, HitCase{"lastPixelInside", 588, 189, true},
                      HitCase{"centre", 400, 160, true}, HitCase{"rightEdge", 589, 130, false},
                      HitCase{"bottomEdge", 300, 190, false}, HitCase{"leftOfTheLeftEdge", 210, 150, false},
                      HitCase{"aboveTheTopEdge", 300, 129, false},
                      HitCase{"mostNegativeCoordinates", -32768, -32768, false}),
    [](const ::testing::TestParamInfo<HitCase>& info) { return std::string(info.param.name); });

TEST(MenuButton, TakesItsSizeFromAnEmptyNormalPictureAndContainsNothing) {
    LoaderWindow window;
    MenuButton button(entryWithPictures(emptyPicture()), window);
    EXPECT_EQ(button.width, 0.0f);
    EXPECT_EQ(button.height, 0.0f);
    EXPECT_FALSE(button.highlighted);
    // With a width and height of 0 the half-open rectangle has no points, so even its own corner
    // is outside.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {-1, -1}}) {
        EXPECT_FALSE(button.contains(x, y)) << x << "," << y;
    }
}

}  // namespace
