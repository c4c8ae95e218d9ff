// The chooser's background is stretched over the whole panel while its buttons
// keep their own size at fixed rows: its heading and hint must never show
// behind a button, on any panel the loader runs on.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Common/Utils/OpenGL/Helpers.h"
#include "Common/Utils/OpenGL/ImageKit.h"
#include "Common/Utils/OpenGL/OglDrawingContext.h"
#include "Common/Utils/OpenGL/Texture2D.h"
#include "platform/win32.h"
#include "scenes/MenuScene.h"
#include "tests/support/GlTestContext.h"

namespace {

// The panels the chooser must read right on, and the most buttons it may stack.
constexpr int SmallestPanelHeight = 432;
constexpr int TallestPanelHeight = 1080;
constexpr int MostButtons = 4;
// Rows kept free beyond those the filter reaches, for the rasteriser's rounding.
constexpr int FilterMargin = 1;
// The built-in applications' button pictures.
constexpr int ButtonResources[] = {114, 115, 116, 117};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // top row first

    const std::uint8_t* at(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

Picture decodeResource(int id) {
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(static_cast<UINT>(id)), u"PNG");
    if (resource == nullptr) ADD_FAILURE() << "no picture " << id;
    if (resource == nullptr) return {};
    ImageKit image;
    if (!image.decode(static_cast<const std::uint8_t*>(LoadResource(module, resource)),
                      SizeofResource(module, resource), ImageKit::Format::png)) {
        ADD_FAILURE() << "picture " << id << " does not decode";
        return {};
    }
    std::uint8_t* buffer = nullptr;
    std::int32_t size = 0;
    if (!image.encodeToRgba(buffer, size, true)) {
        ADD_FAILURE() << "picture " << id << " does not convert to RGBA";
        return {};
    }
    Picture picture{static_cast<int>(image.width()), static_cast<int>(image.height()),
                    std::vector<std::uint8_t>(buffer, buffer + size)};
    ImageKit::freeBuffer(buffer);
    return picture;
}

int buttonHeight() {
    int tallest = 0;
    for (const int id : ButtonResources) tallest = std::max(tallest, decodeResource(id).height);
    return tallest;
}

// The screen rows the stack of `buttons` buttons may cover, each followed by
// its gap, from the first button's top edge.
int stackEnd(int buttons) {
    return static_cast<int>(MenuScene::FirstButtonTop) +
           buttons * (buttonHeight() + static_cast<int>(MenuScene::ButtonGap));
}

// The two picture rows that linear filtering blends for a screen row of a
// panel, the picture being stretched over the panel's whole height (and the
// same for columns across its width).
std::pair<int, int> pictureRowsShown(int screenRow, int panelHeight, int pictureHeight) {
    const double centre = (screenRow + 0.5) * pictureHeight / panelHeight - 0.5;
    const int lower = static_cast<int>(std::floor(centre));
    return {lower, lower + 1};
}

// Picture rows [first, end) that stand behind a button on some panel.
struct Rows {
    int first;
    int end;
};

Rows rowsBehindButtons(int pictureHeight) {
    const int firstButtonRow = static_cast<int>(MenuScene::FirstButtonTop);
    const int stack = stackEnd(MostButtons);
    int first = pictureHeight;
    int end = 0;
    for (int panel = SmallestPanelHeight; panel <= TallestPanelHeight; ++panel) {
        first = std::min(first, pictureRowsShown(firstButtonRow, panel, pictureHeight).first);
        end = std::max(end, pictureRowsShown(std::min(stack, panel) - 1, panel, pictureHeight).second + 1);
    }
    return {std::max(0, first - FilterMargin), std::min(pictureHeight, end + FilterMargin)};
}

bool sameColour(const std::uint8_t* a, const std::uint8_t* b) {
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

std::string rgb(const std::uint8_t* p) {
    return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// The first pixel of rows [first, end) and columns [0, columns) whose colour
// is not `colour`, as text; "" when there is none.
std::string firstOtherPixel(const Picture& picture, int first, int end, const std::uint8_t* colour,
                            int columns) {
    for (int y = first; y < end; ++y) {
        for (int x = 0; x < columns; ++x) {
            if (!sameColour(picture.at(x, y), colour)) {
                return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " + rgb(picture.at(x, y));
            }
        }
    }
    return "";
}

TEST(ChooserBackground, RowsThatMayStandBehindAButtonHoldOnlyTheBackgroundColour) {
    const Picture background = decodeResource(MenuScene::BackgroundResource);
    ASSERT_GT(background.height, 0);
    const Rows behind = rowsBehindButtons(background.height);
    // The heading needs room above the buttons on every panel.
    ASSERT_GT(behind.first, 20);

    // The top-left corner is the plain mid-grey surface.
    const std::uint8_t* grey = background.at(0, 0);
    EXPECT_NEAR(grey[0], grey[1], 12);
    EXPECT_NEAR(grey[1], grey[2], 12);
    EXPECT_GT(grey[0], 60);
    EXPECT_LT(grey[0], 200);

    EXPECT_EQ(firstOtherPixel(background, behind.first, behind.end, grey, background.width), "")
        << "picture rows " << behind.first << " to " << behind.end - 1 << " may stand behind a button";
    EXPECT_NE(firstOtherPixel(background, 0, behind.first, grey, background.width), "")
        << "the heading is gone";
}

// The same on the screen: the picture drawn over panels of other sizes, as
// the chooser draws it, read back from GL.
TEST(ChooserBackground, ButtonRowsShowOnlyTheBackgroundOnPanelsOfEverySize) {
    const Picture picture = decodeResource(MenuScene::BackgroundResource);
    ASSERT_GT(picture.height, 0);
    const std::uint8_t* grey = picture.at(0, 0);
    const struct {
        int width, height;
    } panels[] = {{800, 432}, {800, 480}, {1024, 600}, {1280, 800}, {1920, 1080}, {480, 800}};
    for (const auto& panel : panels) {
        const std::string name = std::to_string(panel.width) + "x" + std::to_string(panel.height);
        GlTestContext gl(panel.width, panel.height);
        OglDrawingContext drawing;
        drawing.setViewSize(panel.width, panel.height);
        const auto image =
            OpenGL::loadImage(GetModuleHandleW(nullptr), MenuScene::BackgroundResource, u"PNG");
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);  // a colour the picture does not use
        glClear(GL_COLOR_BUFFER_BIT);
        {
            OglFrame frame(drawing);
            setColor(ColorRGBA(255, 255, 255, 255).toArgb());
            drawing.drawImage(*image, 0.0f, 0.0f, static_cast<float>(panel.width),
                              static_cast<float>(panel.height));
        }
        const Picture screen{panel.width, panel.height, gl.readPixels()};
        // A stretched picture's last column blends its edge with the texture's
        // transparent padding; that is the edge, not artwork, and left out.
        const bool edgeBlended =
            pictureRowsShown(panel.width - 1, panel.width, picture.width).second >= picture.width;
        const int columns = edgeBlended ? panel.width - 1 : panel.width;
        const int firstButtonRow = static_cast<int>(MenuScene::FirstButtonTop);
        const int lastRow = std::min(stackEnd(MostButtons), panel.height);
        EXPECT_EQ(firstOtherPixel(screen, firstButtonRow, lastRow, grey, columns), "") << name;
        EXPECT_NE(firstOtherPixel(screen, 0, firstButtonRow, grey, columns), "") << name << ": no heading";
    }
}

}  // namespace
