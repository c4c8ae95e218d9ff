// Frames drawn by each scene on the loader's own window, read back from GL.
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "Common/Utils/OpenGL/BlendOglState.h"
#include "Common/Utils/OpenGL/ColorArrayOglState.h"
#include "Common/Utils/OpenGL/ColorOglState.h"
#include "Common/Utils/OpenGL/ImageKit.h"
#include "Common/Utils/OpenGL/VertexArrayOglState.h"
#include "scenes/MenuScene.h"
#include "scenes/PromptScene.h"
#include "scenes/SplashScene.h"
#include "tests/app/LoaderFixture.h"

namespace {

using kt7test::LoaderWithBothApplications;

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // top row first

    const std::uint8_t* at(int x, int y) const {
        return &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    }
};

// The frame being drawn, rows turned top first.
Pixels readFrame(int width, int height) {
    Pixels frame{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    std::vector<std::uint8_t> bottomFirst(frame.rgba.size());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomFirst.data());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::copy_n(&bottomFirst[(height - 1 - y) * row], row, &frame.rgba[y * row]);
    }
    return frame;
}

// A picture of the program's resources, top row first.
Pixels decodeResource(int id) {
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(id), u"PNG");
    EXPECT_NE(resource, nullptr);
    ImageKit image;
    EXPECT_TRUE(image.decode(static_cast<const std::uint8_t*>(LoadResource(module, resource)),
                             SizeofResource(module, resource), ImageKit::Format::png));
    std::uint8_t* buffer = nullptr;
    std::int32_t size = 0;
    EXPECT_TRUE(image.encodeToRgba(buffer, size, true));
    Pixels picture{static_cast<int>(image.width()), static_cast<int>(image.height()),
                   std::vector<std::uint8_t>(buffer, buffer + size)};
    ImageKit::freeBuffer(buffer);
    return picture;
}

bool isYellow(const std::uint8_t* p) {
    return p[0] > 180 && p[1] > 180 && p[2] < 90;
}
bool nearlyEqual(const std::uint8_t* a, const std::uint8_t* b, int tolerance) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(a[i] - b[i]) > tolerance) return false;
    }
    return true;
}

class ScenePixels : public LoaderWithBothApplications {
protected:
    void SetUp() override {
        LoaderWithBothApplications::SetUp();
        if (HasFatalFailure()) return;
        size = window->clientSize();
    }

    // Fills the view with a colour no picture uses, then lets the scene draw.
    Pixels drawScene() {
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        window->scene->draw();
        return readFrame(size.width, size.height);
    }

    PixelSize size{};
};

TEST_F(ScenePixels, SplashFillsTheWholeView) {
    window->switchToSplash();
    const Pixels frame = drawScene();
    const std::uint8_t sentinel[3] = {255, 0, 255};
    int uncovered = 0;
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) uncovered += nearlyEqual(frame.at(x, y), sentinel, 8) ? 1 : 0;
    }
    EXPECT_EQ(uncovered, 0);
    // The picture is squeezed, not cropped: the view's centre shows its centre.
    const Pixels splash = decodeResource(108);
    EXPECT_TRUE(nearlyEqual(frame.at(frame.width / 2, frame.height / 2),
                            splash.at(splash.width / 2, splash.height / 2), 24));
}

TEST_F(ScenePixels, PromptDiffersFromTheSplashOnlyUnderTheOverlaysOpaqueParts) {
    window->switchToSplash();
    const Pixels splashFrame = drawScene();
    window->switchToPrompt();
    const Pixels promptFrame = drawScene();
    const Pixels overlay = decodeResource(118);

    // Whether any overlay texel near the one this view pixel maps to is visible
    // (filtering blends neighbours).
    auto overlayVisibleNear = [&](int x, int y) {
        const int u = x * overlay.width / size.width;
        const int v = y * overlay.height / size.height;
        for (int dv = -2; dv <= 2; ++dv) {
            for (int du = -2; du <= 2; ++du) {
                const int tu = u + du, tv = v + dv;
                if (tu < 0 || tv < 0 || tu >= overlay.width || tv >= overlay.height) continue;
                if (overlay.at(tu, tv)[3] != 0) return true;
            }
        }
        return false;
    };
    int differing = 0;
    int unexplained = 0;
    for (int y = 0; y < size.height; ++y) {
        for (int x = 0; x < size.width; ++x) {
            if (nearlyEqual(splashFrame.at(x, y), promptFrame.at(x, y), 8)) continue;
            ++differing;
            if (!overlayVisibleNear(x, y)) ++unexplained;
        }
    }
    EXPECT_GT(differing, 1000);
    EXPECT_EQ(unexplained, 0);
}

TEST_F(ScenePixels, ChooserShowsTheGreyBackgroundAndOnlyTheSelectedButtonInYellow) {
    window->switchToMenu();
    const Pixels frame = drawScene();

    // Lower left, away from the heading and the buttons.
    const std::uint8_t* background = frame.at(20, 460);
    EXPECT_NEAR(background[0], background[1], 12);
    EXPECT_NEAR(background[1], background[2], 12);
    EXPECT_GT(background[0], 60);
    EXPECT_LT(background[0], 200);

    auto yellowIn = [&](int top) {
        int count = 0;
        for (int y = top; y < top + 60; ++y) {
            for (int x = 211; x < 211 + 378; ++x) count += isYellow(frame.at(x, y)) ? 1 : 0;
        }
        return count;
    };
    EXPECT_GT(yellowIn(130), 200) << "the selected first button";
    EXPECT_EQ(yellowIn(210), 0) << "the plain second button";

    // Both buttons show their own pictures at the same place.
    const Pixels highlighted = decodeResource(114);
    const Pixels plain = decodeResource(115);
    EXPECT_TRUE(nearlyEqual(frame.at(211 + 189, 130 + 30), highlighted.at(189, 30), 24));
    EXPECT_TRUE(nearlyEqual(frame.at(211 + 189, 210 + 30), plain.at(189, 30), 24));
}

// Repainting a screen is only drawing: its pictures were uploaded when the
// screen was set up, and its state objects come back from their pools.
TEST_F(ScenePixels, RepaintsOfEveryScreenTakeNoPoolBlockAndCreateNoTexture) {
    const auto poolBlocks = [] {
        // Each pool's next block size doubles whenever it takes a block.
        return std::array<std::size_t, 4>{
            VertexArrayOglState::pool.get_next_size(), ColorArrayOglState::pool.get_next_size(),
            ColorOglState::pool.get_next_size(), BlendOglState::pool.get_next_size()};
    };
    // GL hands out texture names in increasing order, so two probes taken
    // around the repaints are neighbours only when nothing made a texture.
    const auto probeTextureName = [] {
        GLuint name = 0;
        glGenTextures(1, &name);
        return name;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> screens = {
        {"splash", [&] { window->switchToSplash(); }},
        {"prompt", [&] { window->switchToPrompt(); }},
        {"chooser", [&] { window->switchToMenu(); }},
    };
    for (const auto& [name, show] : screens) {
        show();
        window->scene->draw();  // the first paint of the run may take the pools' first blocks
        const auto blocksBefore = poolBlocks();
        const GLuint before = probeTextureName();
        for (int i = 0; i < 5; ++i) window->scene->draw();
        const GLuint after = probeTextureName();
        EXPECT_EQ(poolBlocks(), blocksBefore) << name;
        EXPECT_EQ(after, before + 1) << name;
        glDeleteTextures(1, &before);
        glDeleteTextures(1, &after);
    }
}

}  // namespace
