/*
 * Turns a PNG resource into a GL texture. loadImage() creates the texture and its image,
 * loadFromResource() finds and decodes the bytes, and loadFromImage() uploads the result; a
 * picture decoded elsewhere can enter at that last step. The image remembers the picture's own
 * size, from which the padded texture size is worked out again.
 */
#include <stdexcept>
#include <utility>

#include "Common/Utils/OpenGL/PngResource.h"
#include "Common/Utils/OpenGL/Texture2D.h"
#include "Common/Utils/OpenGL/TexturePixels.h"

namespace OpenGL {

Image2D::Image2D(boost::shared_ptr<Texture2D> texture)
    : texture_(std::move(texture)), width_(0), height_(0) {}

int32_t Image2D::textureWidth() const {
    // A width of 640 gives 1024; one that is already a power of two stays as it is.
    return static_cast<int32_t>(nextPowerOfTwo(static_cast<uint32_t>(width_)));
}

int32_t Image2D::textureHeight() const {
    return static_cast<int32_t>(nextPowerOfTwo(static_cast<uint32_t>(height_)));
}

void Image2D::loadFromResource(HMODULE module, int resourceId, LPCWSTR resourceType) {
    const ResourceBytes png = findPictureResource(module, resourceId, resourceType);
    ImageKit image;
    if (!image.decode(png.data, png.size, ImageKit::Format::png))
        throw std::runtime_error("Can't load image");
    loadFromImage(image);
}

void Image2D::loadFromImage(ImageKit& image) {
    width_ = static_cast<int32_t>(image.width());
    height_ = static_cast<int32_t>(image.height());

    // The kit decoded the picture into the texture's own layout (bottom row
    // first, padded, opaque when it has no alpha channel): GL gets that block
    // as it stands.
    const TexturePixels pixels(image);

    // GL applies parameters and pixels to the bound texture, so binding comes first.
    texture_->bind();
    // Only level 0 is uploaded. GL's default minifying filter expects mipmaps and would leave the
    // texture incomplete.
    texture_->setParameter(GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    texture_->setParameter(GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps linear filtering at one edge from blending in texels of the opposite edge.
    texture_->setParameter(GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    texture_->setParameter(GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture_->setImage(0, GL_RGBA, static_cast<GLsizei>(pixels.width), static_cast<GLsizei>(pixels.height), 0,
                       GL_RGBA, GL_UNSIGNED_BYTE, pixels.pixels);
}

boost::shared_ptr<Image2D> loadImage(HMODULE module, int resourceId, LPCWSTR resourceType) {
    boost::shared_ptr<Texture2D> texture(new Texture2D(true));
    boost::shared_ptr<Image2D> image(new Image2D(texture));
    image->loadFromResource(module, resourceId, resourceType);
    return image;
}

}  // namespace OpenGL
