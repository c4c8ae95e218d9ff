// 2D drawing in window pixels: frames that save and restore the GL state they
// touch, and pictures drawn as alpha-blended textured rectangles.
#pragma once

#include <GLES/gl.h>

#include <cstdint>

#include "Common/Utils/OpenGL/OglStateStack.h"
#include "Common/Utils/OpenGL/Texture2D.h"

class OglDrawingContext {
public:
    OglDrawingContext();

    void setViewSize(int32_t width, int32_t height);

    // Saves the state drawing touches and maps view pixels (y downwards) onto
    // the viewport. If it fails part-way, what it had pushed is popped again.
    void beginFrame();
    // Puts back everything beginFrame saved; the first step that fails ends it
    // with its error.
    void endFrame();
    // The same while another error is on its way out of the frame: every step
    // runs whatever the ones before it did, and each failure goes to the debug
    // output instead of being raised, so nothing saved is left between frames.
    void endFrameAfterError() noexcept;

    // Draws the picture stretched over the rectangle; right < left mirrors it,
    // bottom < top turns it upside down. Only inside a frame, after setColor.
    void drawImage(const OpenGL::Image2D& image, float left, float top, float right, float bottom);
    // Draws the whole texture over the rectangle, with texture coordinate t 1
    // at the top edge.
    void drawTexturedQuad(GLuint textureId, float left, float top, float right, float bottom);

    // State objects saved by the open frame; 0 between frames.
    std::size_t savedStateCount() const { return states.size(); }

    float viewWidth() const { return viewWidth_; }
    float viewHeight() const { return viewHeight_; }

private:
    float viewWidth_;
    float viewHeight_;
    OglStateStack states;
};

// Scope guard for one frame. An error raised while closing the frame during
// the unwinding of another error is reported to the debug output and dropped,
// so the first error travels on.
class OglFrame {
public:
    explicit OglFrame(OglDrawingContext& context);
    ~OglFrame() noexcept(false);
    OglFrame(const OglFrame&) = delete;
    OglFrame& operator=(const OglFrame&) = delete;

private:
    OglDrawingContext* context;
    int uncaughtOnEntry;
};
