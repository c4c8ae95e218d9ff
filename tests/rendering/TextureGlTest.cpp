// Textures from the program's PNG resources, and the ways loading fails.
#include "Common/Utils/OpenGL/Texture2D.h"
#include "tests/rendering/GlFixture.h"
#include "tests/support/SystemCallFaults.h"

namespace {

// Loads the program's PNG resources into real GL textures and checks sizes, binding, error texts
// and lifetime. Successful loads go through OpenGL::loadImage(), which returns a finished image.
// The failure test also calls loadFromResource() on an image from newImage(), because it needs the
// texture at hand after the error. An image shares ownership of its texture, and the GL name lasts
// until the last owner is gone.
boost::shared_ptr<OpenGL::Image2D> newImage() {
    return boost::shared_ptr<OpenGL::Image2D>(
        new OpenGL::Image2D(boost::shared_ptr<OpenGL::Texture2D>(new OpenGL::Texture2D(true))));
}

}  // namespace

using Textures = GlFixture;

TEST_F(Textures, EveryPictureBecomesAPowerOfTwoTexture) {
    // Picture size first, then texture size, each side rounded up to a power of two: 378 x 60
    // becomes 512 x 64, and 1024 x 1024 stays as it is.
    const struct {
        int id;
        int width, height, textureWidth, textureHeight;
    } pictures[] = {{107, 800, 482, 1024, 512}, {108, 1024, 1024, 1024, 1024}, {114, 378, 60, 512, 64},
                    {115, 378, 60, 512, 64},    {116, 378, 60, 512, 64},       {117, 378, 60, 512, 64},
                    {118, 796, 480, 1024, 512}};
    for (const auto& picture : pictures) {
        const boost::shared_ptr<OpenGL::Image2D> image = OpenGL::loadImage(nullptr, picture.id, u"PNG");
        EXPECT_EQ(image->width(), picture.width) << picture.id;
        EXPECT_EQ(image->height(), picture.height) << picture.id;
        EXPECT_EQ(image->textureWidth(), picture.textureWidth) << picture.id;
        EXPECT_EQ(image->textureHeight(), picture.textureHeight) << picture.id;
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), image->texture()->id()) << "stays bound after loading";
        // GL reports a name as a texture only once it has been bound, so this fails for a name
        // that was merely generated.
        EXPECT_TRUE(glIsTexture(image->texture()->id()));
    }
}

TEST_F(Textures, AnIdentifierAboveSixteenBitsIsLookedUpByItsLowBits) {
    // 108 + 0x10000 is 0x1006C, whose low 16 bits are 0x6C, or 108 again. The width of 1024 tells
    // that picture from the others in the table above, except 107 and 118, which are narrower too.
    const boost::shared_ptr<OpenGL::Image2D> image = OpenGL::loadImage(nullptr, 108 + 0x10000, u"PNG");
    EXPECT_EQ(image->width(), 1024);
}

TEST_F(Textures, EveryLoadingFailureIsCantLoadImage) {
    // Both entries can be found as resources, so these cases fail later than a missing identifier
    // does: one on its bytes, the other on its length of zero.
    platform::testing::addResource(600, u"PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0});
    platform::testing::addResource(601, u"PNG", {});
    const struct {
        const char* what;
        int id;
        const char16_t* type;
        kt7test::CallFault fault;  // none: no arm
    } cases[] = {
        {"no such identifier", 109, u"PNG", {}},
        {"another type", 108, u"BMP", {}},
        {"bytes that are no PNG", 600, u"PNG", {}},
        {"an empty resource", 601, u"PNG", {}},
        {"FindResourceW fails", 108, u"PNG", kt7test::callFault<&platform::Win32Calls::FindResourceW>},
        {"SizeofResource fails", 108, u"PNG", kt7test::callFault<&platform::Win32Calls::SizeofResource>},
        {"LoadResource fails", 108, u"PNG", kt7test::callFault<&platform::Win32Calls::LoadResource>},
    };
    for (const auto& c : cases) {
        if (c.fault.arm != nullptr) c.fault(1);
        // A new image for each case, so that no case starts from what an earlier failure left.
        const boost::shared_ptr<OpenGL::Image2D> image = newImage();
        const GLuint name = image->texture()->id();
        EXPECT_EQ(errorOf([&] { image->loadFromResource(nullptr, c.id, c.type); }), "Can't load image")
            << c.what;
        EXPECT_EQ(image->texture()->id(), name) << c.what << ": the texture keeps its name";
        // The fault is armed once per case, before the first load, so only the cases without one
        // are repeated through loadImage().
        if (c.fault.arm == nullptr) {
            EXPECT_EQ(errorOf([&] { OpenGL::loadImage(nullptr, c.id, c.type); }), "Can't load image")
                << c.what;
        }
    }
}

TEST_F(Textures, AnEmptyTextureIsRefusedAfterTheAssertionReport) {
    OpenGL::Texture2D empty(false);
    std::string message;
    // errorOf() sits inside debugOutputOf(), so the exception is caught before it could leave the
    // capture and both texts can be checked.
    const std::string output = debugOutputOf([&] { message = errorOf([&] { empty.bind(); }); });
    EXPECT_EQ(message, "Texture is not valid");
    EXPECT_NE(output.find("*** ASSERTION FAILED in "), std::string::npos) << output;
    EXPECT_NE(output.find("Texture2D.cpp("), std::string::npos) << output;
    EXPECT_NE(output.find("):\r\nfalse\r\n"), std::string::npos) << output;

    // The two calls below are checked by their error alone, and what they write to stderr is
    // dropped.
    testing::internal::CaptureStderr();
    EXPECT_EQ(errorOf([&] { empty.id(); }), "Texture is not valid");
    EXPECT_EQ(errorOf([&] { empty.setImage(0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr); }),
              "Texture is not valid");
    testing::internal::GetCapturedStderr();
}

TEST_F(Textures, DestroyingATextureDeletesItsName) {
    // Kept outside the block, since the image that knows the name is gone by the time it is
    // checked.
    GLuint name = 0;
    {
        const boost::shared_ptr<OpenGL::Image2D> image = OpenGL::loadImage(nullptr, 115, u"PNG");
        name = image->texture()->id();
        // Without this, the check after the block would also pass for a name that never was a
        // texture.
        ASSERT_TRUE(glIsTexture(name));
    }
    EXPECT_FALSE(glIsTexture(name));
}
