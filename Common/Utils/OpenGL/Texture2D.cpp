/*
 * Wraps one GL texture name and follows its GL calls with an error check.
 */
#include "Common/Utils/OpenGL/Texture2D.h"

#include <EGL/egl.h>

#include <exception>
#include <stdexcept>

#include "Common/Utils/OpenGL/Helpers.h"

namespace OpenGL {

Texture2D::Texture2D(bool generate) : id_(0), owned(false), valid(false) {
    // The name stays 0 and both flags false, so the destructor returns before it asks EGL or GL
    // anything.
    if (!generate) return;
    glGenTextures(1, &id_);
    checkGlError();
    // Reached only when the check passed; if it raises, construction fails and the destructor
    // never runs for this object.
    owned = true;
    valid = true;
}

Texture2D::~Texture2D() {
    if (!valid || !owned) return;
    // The window's pictures outlive the EGL binding; their names went with it.
    if (eglGetCurrentContext() == EGL_NO_CONTEXT) return;
    try {
        checkGlError();
        glDeleteTextures(1, &id_);
        checkGlError();
    } catch (const std::exception&) {
        // The check has written its report; a destructor must not raise.
    }
}

void Texture2D::assertValid() const {
    if (!valid) {
        reportAssertion(__FILE__, __LINE__, "false");
        throw std::runtime_error("Texture is not valid");
    }
}

GLuint Texture2D::id() const {
    assertValid();
    return id_;
}

void Texture2D::bind() {
    assertValid();
    glBindTexture(GL_TEXTURE_2D, id_);
    checkGlError();
}

void Texture2D::setParameter(GLenum name, GLint value) {
    glTexParameteri(GL_TEXTURE_2D, name, value);
    checkGlError();
}

void Texture2D::setImage(GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,
                         GLenum format, GLenum type, const GLvoid* pixels) {
    // Looks at this object's flag, not at the GL binding: with another texture bound, the upload
    // passes this check and replaces that texture's image.
    assertValid();
    glTexImage2D(GL_TEXTURE_2D, level, internalFormat, width, height, border, format, type, pixels);
    checkGlError();
}

}  // namespace OpenGL
