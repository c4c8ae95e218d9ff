// Pictures decoded on a worker thread ahead of their upload: the same
// pictures as decoding on the spot, and the same errors, raised when the
// picture is collected.
#include <gtest/gtest.h>

#include <cstring>

#include "Common/Utils/OpenGL/DecodingAhead.h"
#include "platform/resources/resources_testing.h"
#include "platform/testing/testing.h"
#include "tests/rendering/GlFixture.h"
#include "tests/support/SystemCallFaults.h"

namespace {

class DecodingAheadTest : public ::testing::Test {
protected:
    void TearDown() override {
        platform::testing::reset();
        platform::testing::clearAddedResources();
    }
};

// The picture decoded on the spot from the same resource.
void expectSameAsDecodedHere(const ImageKit& ahead, int id) {
    const HRSRC resource = FindResourceW(nullptr, MAKEINTRESOURCEW(static_cast<UINT>(id)), u"PNG");
    ImageKit here;
    ASSERT_TRUE(here.decode(static_cast<const uint8_t*>(LoadResource(nullptr, resource)),
                            SizeofResource(nullptr, resource), ImageKit::Format::png));
    ASSERT_EQ(ahead.width(), here.width()) << id;
    ASSERT_EQ(ahead.height(), here.height()) << id;
    EXPECT_EQ(ahead.colorType(), here.colorType()) << id;
    ASSERT_EQ(ahead.textureBlockWidth(), here.textureBlockWidth()) << id;
    ASSERT_EQ(ahead.textureBlockHeight(), here.textureBlockHeight()) << id;
    EXPECT_EQ(std::memcmp(ahead.textureBlock(), here.textureBlock(),
                          std::size_t{here.textureBlockWidth()} * here.textureBlockHeight() * 4),
              0)
        << id;
}

}  // namespace

TEST_F(DecodingAheadTest, GivesThePicturesDecodingOnTheSpotGives) {
    OpenGL::DecodingAhead pictures(nullptr, {108, 118, 114}, u"PNG");
    // Collected in another order than decoded: each waits for its own picture.
    expectSameAsDecodedHere(pictures.picture(118), 118);
    expectSameAsDecodedHere(pictures.picture(108), 108);
    expectSameAsDecodedHere(pictures.picture(114), 114);
}

TEST_F(DecodingAheadTest, RaisesEachPicturesLoadingErrorWhenItIsCollected) {
    platform::testing::addResource(600, u"PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0});
    platform::testing::addResource(601, u"PNG", {});
    const struct {
        const char* what;
        int id;
        kt7test::CallFault fault;  // none: no arm
    } cases[] = {
        {"no such identifier", 109, {}},
        {"bytes that are no PNG", 600, {}},
        {"an empty resource", 601, {}},
        {"FindResourceW fails", 108, kt7test::callFault<&platform::Win32Calls::FindResourceW>},
        {"SizeofResource fails", 108, kt7test::callFault<&platform::Win32Calls::SizeofResource>},
        {"LoadResource fails", 108, kt7test::callFault<&platform::Win32Calls::LoadResource>},
    };
    for (const auto& c : cases) {
        if (c.fault.arm != nullptr) c.fault(1);
        // The failing picture first: the one after it is still looked up and
        // decoded, and is unharmed.
        OpenGL::DecodingAhead pictures(nullptr, {c.id, 118}, u"PNG");
        EXPECT_EQ(errorOf([&] { pictures.picture(c.id); }), "Can't load image") << c.what;
        EXPECT_EQ(errorOf([&] { pictures.picture(c.id); }), "Can't load image") << c.what << ", again";
        EXPECT_EQ(errorOf([&] { pictures.picture(118); }), "") << c.what;
        kt7test::restoreSystemCalls();
        platform::testing::reset();
    }
}

TEST_F(DecodingAheadTest, LooksTheResourcesUpWhenItStarts) {
    // A lookup that failed at the start is reported at collection, though the
    // resource calls work again by then.
    kt7test::failCall<&platform::Win32Calls::FindResourceW>(1);
    OpenGL::DecodingAhead failed(nullptr, {108}, u"PNG");
    EXPECT_EQ(errorOf([&] { failed.picture(108); }), "Can't load image");

    // A failure injected after the start touches none of its pictures.
    OpenGL::DecodingAhead started(nullptr, {108}, u"PNG");
    kt7test::failCall<&platform::Win32Calls::FindResourceW>();
    kt7test::failCall<&platform::Win32Calls::LoadResource>();
    EXPECT_EQ(errorOf([&] { started.picture(108); }), "");
}

TEST_F(DecodingAheadTest, CanBeDroppedWithoutCollectingAnything) {
    for (int i = 0; i < 5; ++i) OpenGL::DecodingAhead pictures(nullptr, {108, 118}, u"PNG");
    OpenGL::DecodingAhead pictures(nullptr, {108, 118}, u"PNG");
    EXPECT_EQ(pictures.picture(108).width(), 1024u);
}

TEST_F(DecodingAheadTest, RefusesAPictureItWasNotAskedFor) {
    OpenGL::DecodingAhead pictures(nullptr, {108}, u"PNG");
    EXPECT_THROW(pictures.picture(118), std::logic_error);
}
