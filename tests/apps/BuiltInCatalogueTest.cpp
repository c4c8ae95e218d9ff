/*
 * Builds the built-in catalogue inside a live GL context and checks it from three sides: the
 * fields, sizes and texture order of its two entries, the pixels of the button pictures, and the
 * exception raised when a resource is not found. The context is declared before the catalogue in
 * the tests that keep one, so the pictures and their textures are destroyed while it still exists.
 * For the pixel check, drawnAlone turns a picture into bytes by clearing, drawing and reading
 * back.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Common/Utils/OpenGL/Helpers.h"
#include "Common/Utils/OpenGL/OglDrawingContext.h"
#include "Common/Utils/OpenGL/Texture2D.h"
#include "apps/AppCatalogue.h"
#include "platform/testing/testing.h"
#include "tests/support/GlTestContext.h"
#include "tests/support/SystemCallFaults.h"

namespace {

TEST(BuiltInCatalogue, HoldsBothApplicationsWithTheirPictures) {
    GlTestContext gl;
    const AppCatalogue catalogue = makeBuiltInCatalogue(GetModuleHandleW(nullptr));
    ASSERT_EQ(catalogue.size(), 2u);
    EXPECT_EQ(catalogue[0].name, u"VALMORE");
    EXPECT_EQ(catalogue[0].executablePath, u"Mounted Volume\\Release\\QM.exe");
    EXPECT_EQ(catalogue[1].name, u"MIRTA");
    EXPECT_EQ(catalogue[1].executablePath, u"Mounted Volume\\Mirta\\PLV.exe");
    for (const AppEntry& entry : catalogue) {
        EXPECT_TRUE(entry.delayedClose);
        // An assertion, not an expectation, because the lines below dereference both pointers.
        ASSERT_TRUE(entry.normalImage && entry.highlightedImage);
        EXPECT_EQ(entry.normalImage->width(), 378);
        EXPECT_EQ(entry.normalImage->height(), 60);
        EXPECT_EQ(entry.highlightedImage->width(), 378);
        EXPECT_EQ(entry.highlightedImage->height(), 60);
        // The highlighted picture is loaded first, so its texture is named first.
        EXPECT_LT(entry.highlightedImage->texture()->id(), entry.normalImage->texture()->id());
    }
    // With the check inside the loop this fixes the whole order: highlighted 0, normal 0,
    // highlighted 1, normal 1.
    EXPECT_LT(catalogue[0].normalImage->texture()->id(), catalogue[1].highlightedImage->texture()->id());
}

// Every pixel of the view after `picture` was drawn at its own size in the
// top-left corner of a black view.
std::vector<uint8_t> drawnAlone(GlTestContext& gl, const OpenGL::Image2D& picture) {
    OglDrawingContext drawing;
    drawing.setViewSize(gl.width(), gl.height());
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    {
        // The inner block ends the frame's lifetime before the pixels are read back.
        OglFrame frame(drawing);
        setColor(0xFFFFFFFFu);
        drawing.drawImage(picture, 0.0f, 0.0f, static_cast<float>(picture.width()),
                          static_cast<float>(picture.height()));
    }
    return gl.readPixels();
}

// Each button picture is the resource it must be: two identifiers swapped
// show a different picture in at least one place.
TEST(BuiltInCatalogue, EachButtonPictureIsItsOwnResource) {
    GlTestContext gl;
    const HMODULE module = GetModuleHandleW(nullptr);
    const AppCatalogue catalogue = makeBuiltInCatalogue(module);
    ASSERT_EQ(catalogue.size(), 2u);
    struct Expected {
        const OpenGL::Image2D& picture;
        int resourceId;
    };
    // The rows hold references into the catalogue, so it must outlive the table. The identifiers
    // do not follow the order of the entries.
    const Expected table[] = {{*catalogue[0].normalImage, 117},
                              {*catalogue[0].highlightedImage, 114},
                              {*catalogue[1].normalImage, 115},
                              {*catalogue[1].highlightedImage, 116}};
    std::vector<std::vector<uint8_t>> resources;
    for (const Expected& expected : table) {
        const auto resource = OpenGL::loadImage(module, expected.resourceId, u"PNG");
        // The resource is drawn by the same route as the catalogue's picture, so the two results
        // can be compared byte for byte.
        resources.push_back(drawnAlone(gl, *resource));
        EXPECT_TRUE(drawnAlone(gl, expected.picture) == resources.back())
            << "resource " << expected.resourceId;
    }
    // Otherwise a swap could not show.
    for (std::size_t i = 0; i < resources.size(); ++i)
        for (std::size_t j = i + 1; j < resources.size(); ++j)
            EXPECT_FALSE(resources[i] == resources[j])
                << table[i].resourceId << " and " << table[j].resourceId;
}

TEST(BuiltInCatalogue, AMissingPictureStopsIt) {
    GlTestContext gl;
    // A single failed lookup has to be enough to stop the whole catalogue.
    kt7test::failCall<&platform::Win32Calls::FindResourceW>(1, ERROR_RESOURCE_NAME_NOT_FOUND);
    try {
        makeBuiltInCatalogue(GetModuleHandleW(nullptr));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Can't load image");
    }
    // The injected failure is process-wide state, so it is lifted before other tests run.
    kt7test::restoreSystemCalls();
}

}  // namespace
