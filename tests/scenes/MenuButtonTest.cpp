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

INSTANTIATE_TEST_SUITE_P(Points, ButtonHitTest,
                         ::testing::Values(HitCase{211, 130, true}, HitCase{588, 189, true},
                                           HitCase{400, 160, true}, HitCase{589, 130, false},
                                           HitCase{300, 190, false}, HitCase{210, 150, false},
                                           HitCase{300, 129, false}, HitCase{-32768, -32768, false}));

TEST(MenuButton, TakesItsSizeFromAnEmptyNormalPictureAndContainsNothing) {
    LoaderWindow window;
    MenuButton button(entryWithPictures(emptyPicture()), window);
    EXPECT_EQ(button.width, 0.0f);
    EXPECT_EQ(button.height, 0.0f);
    EXPECT_FALSE(button.highlighted);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {-1, -1}}) {
        EXPECT_FALSE(button.contains(x, y)) << x << "," << y;
    }
}

}  // namespace
