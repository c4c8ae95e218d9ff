// Pictures as OpenGL ES textures, loaded from the program's PNG resources.
#pragma once

#include <GLES/gl.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "Common/Utils/OpenGL/ImageKit.h"
#include "platform/win32.h"

namespace OpenGL {

// A GL texture name. Held through a shared pointer.
class Texture2D {
public:
    // With `generate` false the texture is empty: every operation but the
    // destructor refuses it with "Texture is not valid".
    explicit Texture2D(bool generate);
    // Deletes the name it generated. Without a current GL context (after EGL
    // was terminated) there is nothing left to delete and GL is not called.
    ~Texture2D();
    Texture2D(const Texture2D&) = delete;
    Texture2D& operator=(const Texture2D&) = delete;

    GLuint id() const;
    void bind();
    // Acts on whatever texture is bound to GL_TEXTURE_2D; bind first.
    void setParameter(GLenum name, GLint value);
    // Level `level` of the texture currently bound; does not bind.
    void setImage(GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,
                  GLenum format, GLenum type, const GLvoid* pixels);

private:
    void assertValid() const;

    GLuint id_;
    bool owned;
    bool valid;
};

// A picture: its size in pixels and the power-of-two texture holding it in
// the texture's lower-left corner, bottom row first.
class Image2D {
public:
    explicit Image2D(boost::shared_ptr<Texture2D> texture);
    Image2D(const Image2D&) = delete;
    Image2D& operator=(const Image2D&) = delete;

    boost::shared_ptr<Texture2D> texture() const { return texture_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t textureWidth() const;
    int32_t textureHeight() const;

    // Decodes the PNG resource `resourceId` (low 16 bits) of type
    // `resourceType` and uploads it. Raises "Can't load image".
    void loadFromResource(HMODULE module, int resourceId, LPCWSTR resourceType);
    // Uploads an already decoded picture. Raises "Can't encode to RGBA".
    void loadFromImage(ImageKit& image);

private:
    boost::shared_ptr<Texture2D> texture_;
    int32_t width_;
    int32_t height_;
};

uint32_t nextPowerOfTwo(uint32_t value);

// A new image on a new texture, loaded from a resource.
boost::shared_ptr<Image2D> loadImage(HMODULE module, int resourceId, LPCWSTR resourceType);

}  // namespace OpenGL
