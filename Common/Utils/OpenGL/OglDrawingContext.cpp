/*
 * Draws textured pictures in window coordinates and leaves GL's state as the frame found it.
 * beginFrame() pushes four state objects and two matrices, drawImage() calls follow, and
 * endFrame() takes everything off again; endFrameAfterError() does the same without raising. The
 * view size must be set before beginFrame(), since the projection is built from it there.
 */
#include "Common/Utils/OpenGL/OglDrawingContext.h"

#include <exception>

#include "Common/Utils/OpenGL/BlendOglState.h"
#include "Common/Utils/OpenGL/ColorArrayOglState.h"
#include "Common/Utils/OpenGL/ColorOglState.h"
#include "Common/Utils/OpenGL/FrameDiagnostics.h"
#include "Common/Utils/OpenGL/Helpers.h"
#include "Common/Utils/OpenGL/VertexArrayOglState.h"

namespace {

// Position and texture coordinates lie interleaved: five floats of 4 bytes, with s at byte 12. GL
// steps from vertex to vertex by this size.
struct TexturedVertex {
    GLfloat x, y, z;
    GLfloat s, t;
};
static_assert(sizeof(TexturedVertex) == 20, "the quad's stride is 20 bytes");

// The state objects beginFrame pushes.
constexpr int FrameStateCount = 4;

// Runs one closing step; its failure is reported and swallowed. True when it
// succeeded.
template <class Step>
bool closingStepSucceeded(Step&& step) noexcept {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        reportDroppedFrameError(error.what());
    } catch (...) {
        reportDroppedFrameError("unknown error");
    }
    return false;
}

// One GL call and its check as a closing step of its own: a check may fail
// for an error left by an earlier call, and the call must have run anyway.
template <class Call>
void closingCall(Call&& call) noexcept {
    closingStepSucceeded([&] {
        call();
        checkGlError();
    });
}

}  // namespace

OglDrawingContext::OglDrawingContext() : viewWidth_(0.0f), viewHeight_(0.0f) {}

void OglDrawingContext::setViewSize(int32_t width, int32_t height) {
    viewWidth_ = static_cast<float>(width);
    viewHeight_ = static_cast<float>(height);
}

void OglDrawingContext::beginFrame() {
    // Drops an error left from earlier, so that the first check below does not blame this frame
    // for it.
    glGetError();
    // The handler unwinds to this depth, so it takes off only what this call pushed.
    const std::size_t depthBefore = states.size();
    bool projectionPushed = false;
    bool modelViewPushed = false;
    try {
        states.pushState<VertexArrayOglState>();
        states.pushState<ColorArrayOglState>();
        states.pushState<ColorOglState>();
        states.pushState<BlendOglState>();

        glMatrixMode(GL_PROJECTION);
        checkGlError();
        glPushMatrix();
        checkGlError();
        // Set only after the push has passed its check; the handler pops a matrix only when this
        // is true.
        projectionPushed = true;
        glLoadIdentity();
        checkGlError();

        glMatrixMode(GL_MODELVIEW);
        checkGlError();
        glPushMatrix();
        checkGlError();
        modelViewPushed = true;
        glLoadIdentity();
        checkGlError();

        // Multiplied into the model-view matrix, the current one; the projection stays identity.
        // The origin is the top left corner with y growing downwards: in an 800 × 600 view (0, 0)
        // maps to (-1, 1) and (800, 600) to (1, -1). A width or height of zero is a GL error, so
        // beginFrame() raises then.
        glOrthof(0.0f, viewWidth_, viewHeight_, 0.0f, -1.0f, 1.0f);
        checkGlError();
    } catch (...) {
        // A frame that never opened must not leave saved state behind: the
        // next frame would restore this one's values in its place.
        if (modelViewPushed) {
            glMatrixMode(GL_MODELVIEW);
            glPopMatrix();
        }
        if (projectionPushed) {
            glMatrixMode(GL_PROJECTION);
            glPopMatrix();
        }
        glMatrixMode(GL_MODELVIEW);
        while (states.size() > depthBefore) {
            try {
                states.popState();
            } catch (const std::exception& error) {
                reportDroppedFrameError(error.what());
                break;
            }
        }
        throw;
    }
}

void OglDrawingContext::endFrame() {
    glMatrixMode(GL_MODELVIEW);
    checkGlError();
    glPopMatrix();
    checkGlError();
    glMatrixMode(GL_PROJECTION);
    checkGlError();
    glPopMatrix();
    checkGlError();
    glMatrixMode(GL_MODELVIEW);
    checkGlError();

    // The states come off in reverse order, the blend state first.
    for (int i = 0; i < FrameStateCount; ++i) states.popState();

    // drawTexturedQuad() switches this array on and leaves it on for the next quad; it goes off
    // once per frame, here.
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    checkGlError();
}

void OglDrawingContext::endFrameAfterError() noexcept {
    closingCall([] { glMatrixMode(GL_MODELVIEW); });
    closingCall([] { glPopMatrix(); });
    closingCall([] { glMatrixMode(GL_PROJECTION); });
    closingCall([] { glPopMatrix(); });
    closingCall([] { glMatrixMode(GL_MODELVIEW); });
    // The size test ends the loop early when fewer than four states are on the stack.
    for (int i = 0; i < FrameStateCount && states.size() > 0; ++i) {
        // A state that cannot be restored is dropped all the same: left on the
        // stack, the next frame would restore it in place of its own.
        if (!closingStepSucceeded([&] { states.popState(); })) states.discardTop();
    }
    closingCall([] { glDisableClientState(GL_TEXTURE_COORD_ARRAY); });
}

void OglDrawingContext::drawImage(const OpenGL::Image2D& image, float left, float top, float right,
                                  float bottom) {
    glMatrixMode(GL_TEXTURE);
    checkGlError();
    glPushMatrix();
    checkGlError();
    try {
        // The quad's texture coordinates run from 0 to 1, but the picture fills only the
        // lower-left part of its padded texture. A 640 × 480 picture in a 1024 × 512 texture is
        // scaled by 0.625 and 0.9375, which keeps the padding out of view.
        const float scaleX = static_cast<float>(image.width()) / static_cast<float>(image.textureWidth());
        const float scaleY = static_cast<float>(image.height()) / static_cast<float>(image.textureHeight());
        glScalef(scaleX, scaleY, 1.0f);
        checkGlError();
        glMatrixMode(GL_MODELVIEW);

        // This reference keeps the texture alive until the quad is drawn.
        boost::shared_ptr<OpenGL::Texture2D> texture = image.texture();
        const GLuint textureId = texture->id();
        drawTexturedQuad(textureId, left, top, right, bottom);
    } catch (...) {
        // Leave the texture matrix stack as deep as it was; it is small.
        glMatrixMode(GL_TEXTURE);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        throw;
    }
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    checkGlError();
    glMatrixMode(GL_MODELVIEW);
}

// Puts the texture binding and the texturing switch back itself. The environment mode and blending
// stay changed until the frame's BlendOglState is restored.
void OglDrawingContext::drawTexturedQuad(GLuint textureId, float left, float top, float right, float bottom) {
    GLint savedBinding = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedBinding);
    checkGlError();
    const bool wasEnabled = glIsEnabled(GL_TEXTURE_2D) != GL_FALSE;
    checkGlError();

    // In strip order the corners form two triangles sharing a diagonal. The top edge has t = 1
    // because the texture's first row is the picture's bottom row.
    const TexturedVertex quad[4] = {
        {left, top, 0.0f, 0.0f, 1.0f},
        {right, top, 0.0f, 1.0f, 1.0f},
        {left, bottom, 0.0f, 0.0f, 0.0f},
        {right, bottom, 0.0f, 1.0f, 0.0f},
    };

    // Modulating multiplies each texel by the current colour, so setColor() can tint or fade a
    // picture.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, textureId);
    checkGlError();
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    checkGlError();
    glTexCoordPointer(2, GL_FLOAT, sizeof(TexturedVertex), &quad[0].s);
    checkGlError();
    glEnableClientState(GL_VERTEX_ARRAY);
    checkGlError();
    glVertexPointer(3, GL_FLOAT, sizeof(TexturedVertex), &quad[0].x);
    checkGlError();
    // GL reads the vertices from the local array during this call, so `quad` has to live until
    // here.
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    checkGlError();

    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(savedBinding));
    checkGlError();
    if (wasEnabled) {
        glEnable(GL_TEXTURE_2D);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}
