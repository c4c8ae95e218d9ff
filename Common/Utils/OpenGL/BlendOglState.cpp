/*
 * Keeps the blend switch and factors, the texture environment mode and the current colour across a
 * frame, so that drawing code can change them in between.
 */
#include "Common/Utils/OpenGL/BlendOglState.h"

#include "Common/Utils/OpenGL/Helpers.h"

void BlendOglState::save() {
    glGetError();
    blendEnabled = glIsEnabled(GL_BLEND) != GL_FALSE;
    checkGlError();
    glGetIntegerv(GL_BLEND_SRC, &blendSrc);
    checkGlError();
    glGetIntegerv(GL_BLEND_DST, &blendDst);
    checkGlError();
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    checkGlError();
    glGetFloatv(GL_CURRENT_COLOR, currentColor);
    checkGlError();
}

void BlendOglState::restore() {
    if (blendEnabled) {
        glEnable(GL_BLEND);
    } else {
        glDisable(GL_BLEND);
    }
    checkGlError();
    // GL holds the factors apart from the on/off switch, so they are written back even when
    // blending was off.
    glBlendFunc(static_cast<GLenum>(blendSrc), static_cast<GLenum>(blendDst));
    checkGlError();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
    checkGlError();
    glColor4f(currentColor[0], currentColor[1], currentColor[2], currentColor[3]);
    checkGlError();
}
