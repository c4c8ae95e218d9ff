/*
 * Builds the real catalogue from the picture resources of the running module and checks its
 * entries, their order and what happens when a picture can't be found. Both tests create a
 * GlTestContext before anything else, because the pictures are held as textures. The order of
 * loading is read off the texture ids, which are expected to rise with each load.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Common/Utils/OpenGL/Texture2D.h"
#include "apps/AppCatalogue.h"
#include "platform/testing/testing.h"
#include "tests/support/GlTestContext.h"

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
        // Fatal on failure, since the lines below dereference both pictures.
        ASSERT_TRUE(entry.normalImage && entry.highlightedImage);
        EXPECT_EQ(entry.normalImage->width(), 378);
        EXPECT_EQ(entry.normalImage->height(), 60);
        EXPECT_EQ(entry.highlightedImage->width(), 378);
        EXPECT_EQ(entry.highlightedImage->height(), 60);
        // The highlighted picture is loaded first, so its texture is named first.
        EXPECT_LT(entry.highlightedImage->texture()->id(), entry.normalImage->texture()->id());
    }
    // The first entry is finished before the second is begun: together with the check above, the
    // ids rise as highlighted 0, normal 0, highlighted 1, normal 1.
    EXPECT_LT(catalogue[0].normalImage->texture()->id(), catalogue[1].highlightedImage->texture()->id());
}

TEST(BuiltInCatalogue, AMissingPictureStopsIt) {
    GlTestContext gl;
    platform::testing::failCall("FindResourceW", 1, ERROR_RESOURCE_NAME_NOT_FOUND);
    try {
        makeBuiltInCatalogue(GetModuleHandleW(nullptr));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Can't load image");
    }
    platform::testing::clearFailures();
}

}  // namespace
