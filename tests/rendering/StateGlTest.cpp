// What a frame saves and restores, the pools behind the state objects, and
// the frame guard's behaviour when something fails.
#include <array>

#include "Common/Utils/OpenGL/BlendOglState.h"
#include "Common/Utils/OpenGL/ColorArrayOglState.h"
#include "Common/Utils/OpenGL/ColorOglState.h"
#include "Common/Utils/OpenGL/Helpers.h"
#include "Common/Utils/OpenGL/VertexArrayOglState.h"
#include "tests/rendering/AllocationCounter.h"
#include "tests/rendering/GlFixture.h"
#include "tests/rendering/TestPictures.h"

namespace {

using Matrix = std::array<GLfloat, 16>;

// Every value a frame promises to leave as it found it.
struct GlSnapshot {
    GLboolean blend;
    GLint blendSrc, blendDst, envMode;
    std::array<GLfloat, 4> colour;
    GLfloat lineWidth;
    void* vertexPointer;
    GLint vertexSize, vertexType, vertexStride;
    void* colourPointer;
    GLint colourSize, colourType, colourStride;
    Matrix projection, modelView, texture;
    GLint matrixMode;
    bool operator==(const GlSnapshot&) const = default;

    static GlSnapshot take() {
        GlSnapshot s{};
        s.blend = glIsEnabled(GL_BLEND);
        glGetIntegerv(GL_BLEND_SRC, &s.blendSrc);
        glGetIntegerv(GL_BLEND_DST, &s.blendDst);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &s.envMode);
        glGetFloatv(GL_CURRENT_COLOR, s.colour.data());
        glGetFloatv(GL_LINE_WIDTH, &s.lineWidth);
        glGetPointerv(GL_VERTEX_ARRAY_POINTER, &s.vertexPointer);
        glGetIntegerv(GL_VERTEX_ARRAY_SIZE, &s.vertexSize);
        glGetIntegerv(GL_VERTEX_ARRAY_TYPE, &s.vertexType);
        glGetIntegerv(GL_VERTEX_ARRAY_STRIDE, &s.vertexStride);
        glGetPointerv(GL_COLOR_ARRAY_POINTER, &s.colourPointer);
        glGetIntegerv(GL_COLOR_ARRAY_SIZE, &s.colourSize);
        glGetIntegerv(GL_COLOR_ARRAY_TYPE, &s.colourType);
        glGetIntegerv(GL_COLOR_ARRAY_STRIDE, &s.colourStride);
        glGetFloatv(GL_PROJECTION_MATRIX, s.projection.data());
        glGetFloatv(GL_MODELVIEW_MATRIX, s.modelView.data());
        glGetFloatv(GL_TEXTURE_MATRIX, s.texture.data());
        glGetIntegerv(GL_MATRIX_MODE, &s.matrixMode);
        return s;
    }
};

const GLshort kVertices[16] = {};
const GLubyte kColours[48] = {};

// State unlike anything drawing sets, so that every restore shows.
void setUnusualState() {
    glDisable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_ONE_MINUS_SRC_COLOR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(0.25f, 0.5f, 0.75f, 0.125f);
    glLineWidth(3.0f);
    glVertexPointer(2, GL_SHORT, 8, kVertices);
    glColorPointer(4, GL_UNSIGNED_BYTE, 12, kColours);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glMatrixMode(GL_PROJECTION);
    glTranslatef(1.0f, 2.0f, 3.0f);
    glMatrixMode(GL_TEXTURE);
    glScalef(0.5f, 2.0f, 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glRotatef(30.0f, 0.0f, 0.0f, 1.0f);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

using FrameState = GlFixture;

}  // namespace

TEST_F(FrameState, AnEmptyFrameRestoresEverythingItSaved) {
    setUnusualState();
    const GlSnapshot before = GlSnapshot::take();
    { OglFrame frame(drawing); }
    EXPECT_TRUE(GlSnapshot::take() == before);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_VERTEX_ARRAY));
}

TEST_F(FrameState, AFrameThatDrawsRestoresEverythingButTheVertexArraySwitch) {
    const auto picture = uploadSolid(8, 8, Rgba{1, 2, 3, 255});
    setUnusualState();
    const GlSnapshot before = GlSnapshot::take();
    {
        OglFrame frame(drawing);
        setColor(0xFFFFFFFFu);
        drawing.drawImage(*picture, 0, 0, 100, 100);
        drawing.drawImage(*picture, 100, 0, 200, 100);
    }
    EXPECT_TRUE(GlSnapshot::take() == before);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
    EXPECT_TRUE(glIsEnabled(GL_VERTEX_ARRAY));
}

TEST_F(FrameState, ANullColourPointerIsLeftAloneAndTheArrayDisabled) {
    glEnableClientState(GL_COLOR_ARRAY);
    OglStateStack stack;
    stack.pushState<ColorArrayOglState>();
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, kColours);
    stack.popState();
    void* pointer = nullptr;
    glGetPointerv(GL_COLOR_ARRAY_POINTER, &pointer);
    EXPECT_EQ(pointer, kColours) << "a null pointer saved is not written back";
    EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY));
}

TEST_F(FrameState, DrawingKeepsTheTextureSwitchAndTheBindingItFound) {
    const auto picture = uploadSolid(8, 8, Rgba{1, 2, 3, 255});
    GLuint other = 0;
    glGenTextures(1, &other);
    for (bool enabled : {false, true}) {
        glBindTexture(GL_TEXTURE_2D, other);
        enabled ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
        {
            OglFrame frame(drawing);
            setColor(0xFFFFFFFFu);
            drawing.drawImage(*picture, 0, 0, 800, 480);
        }
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        EXPECT_EQ(static_cast<GLuint>(bound), other);
        EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D) != GL_FALSE, enabled);
    }
    glDeleteTextures(1, &other);
}

TEST_F(FrameState, FramesAfterTheFirstTakeNoPoolBlockAndNoHeapForStateObjects) {
    const auto picture = uploadSolid(8, 8, Rgba{1, 2, 3, 255});
    auto drawingFrame = [&] {
        OglFrame frame(drawing);
        setColor(0xFFFFFFFFu);
        drawing.drawImage(*picture, 0, 0, 800, 480);
    };
    auto emptyFrame = [&] { OglFrame frame(drawing); };
    const auto blocks = [] {
        // Each pool's next block size doubles whenever it takes a block.
        return std::array<std::size_t, 4>{
            VertexArrayOglState::pool.get_next_size(), ColorArrayOglState::pool.get_next_size(),
            ColorOglState::pool.get_next_size(), BlendOglState::pool.get_next_size()};
    };
    // The first frames also warm the driver up: Mesa's llvmpipe compiles
    // further code for a state only after a few draws with it (seen at the
    // fifth), through LLVM, which allocates with operator new[]. With its
    // shader cache warm the code is loaded instead, which hid this; on a
    // machine whose cache is cold (a fresh CI machine, an ARM run under
    // emulation) the driver's compiling was counted as the frames' own.
    for (int i = 0; i < 20; ++i) drawingFrame();
    glFinish();
    const auto blocksAfterFirst = blocks();

    AllocationCounts drawingCounts;
    {
        CountingAllocations counting;
        for (int i = 0; i < 200; ++i) drawingFrame();
        drawingCounts = counting.counts();
    }
    EXPECT_EQ(blocks(), blocksAfterFirst);
    EXPECT_EQ(drawingCounts.array, 0u) << "pool blocks come from operator new[]";

    // Frames that draw nothing leave the GL driver out of the count: all that
    // reaches the heap are the four shared pointers' reference counts.
    AllocationCounts emptyCounts;
    {
        CountingAllocations counting;
        for (int i = 0; i < 200; ++i) emptyFrame();
        emptyCounts = counting.counts();
    }
    EXPECT_EQ(emptyCounts.array, 0u);
    EXPECT_EQ(emptyCounts.single, 200u * 4);
    EXPECT_EQ(blocks(), blocksAfterFirst);
}

TEST_F(FrameState, AFailedSaveLeavesTheStackAsItWas) {
    OglStateStack stack;
    stack.pushState<ColorOglState>();
    glLineWidth(-1.0f);  // an error the next check finds
    testing::internal::CaptureStderr();
    EXPECT_EQ(errorOf([&] { stack.pushState<VertexArrayOglState>(); }), "OpenGL error");
    EXPECT_EQ(stack.size(), 1u);
    glLineWidth(-1.0f);
    EXPECT_EQ(errorOf([&] { stack.popState(); }), "OpenGL error");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(stack.size(), 1u) << "a state that failed to restore stays";
    EXPECT_NO_THROW(stack.popState());
    EXPECT_EQ(stack.size(), 0u);
}

TEST_F(FrameState, ABlendSaveClearsAnErrorLeftFromBefore) {
    glLineWidth(-1.0f);
    OglStateStack stack;
    EXPECT_NO_THROW(stack.pushState<BlendOglState>());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FrameState, AFrameThatCannotOpenPutsBackWhatItHadPushed) {
    // Fill the projection stack so the frame's push overflows it.
    GLint depth = 0;
    glMatrixMode(GL_PROJECTION);
    GLint maxDepth = 0;
    glGetIntegerv(GL_MAX_PROJECTION_STACK_DEPTH, &maxDepth);
    for (GLint i = 1; i < maxDepth; ++i) glPushMatrix();
    glMatrixMode(GL_MODELVIEW);
    setUnusualState();
    const GlSnapshot before = GlSnapshot::take();

    testing::internal::CaptureStderr();
    EXPECT_EQ(errorOf([&] { OglFrame frame(drawing); }), "OpenGL error");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(GlSnapshot::take() == before);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, maxDepth);

    // Room again: the next frame opens and closes normally.
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    EXPECT_NO_THROW({ OglFrame frame(drawing); });
}

TEST_F(FrameState, ClosingAFrameRaisesItsOwnError) {
    EXPECT_EQ(errorOf([&] {
                  OglFrame frame(drawing);
                  glLineWidth(-1.0f);  // found by the first check of endFrame
                  testing::internal::CaptureStderr();
              }),
              "OpenGL error");
    testing::internal::GetCapturedStderr();
}

TEST_F(FrameState, AnErrorWhileClosingDuringAnotherErrorIsReportedAndTheFirstTravels) {
    std::string message;
    const std::string output = debugOutputOf([&] {
        message = errorOf([&] {
            OglFrame frame(drawing);
            glLineWidth(-1.0f);
            throw std::runtime_error("Can't load image");
        });
    });
    EXPECT_EQ(message, "Can't load image");
    EXPECT_NE(output.find("error while closing a frame: OpenGL error"), std::string::npos) << output;
}

GLint stackDepth(GLenum which) {
    GLint depth = 0;
    glGetIntegerv(which, &depth);
    return depth;
}

struct HalfClosedCase {
    const char* name;
    // Real GL misuse inside the frame that makes closing it fail.
    void (*spoil)();
};

class HalfClosedFrame : public FrameState, public ::testing::WithParamInterface<HalfClosedCase> {};

// Drawing fails, and closing the frame fails too: every closing step still
// runs, so the GL state and both matrix stacks are as before the frame and no
// saved state is left for the next frame to restore by mistake.
TEST_P(HalfClosedFrame, ClosesEveryStepAndTheFirstErrorTravels) {
    setUnusualState();
    const GlSnapshot before = GlSnapshot::take();
    const GLint projectionDepth = stackDepth(GL_PROJECTION_STACK_DEPTH);
    const GLint modelViewDepth = stackDepth(GL_MODELVIEW_STACK_DEPTH);
    std::string message;
    const std::string output = debugOutputOf([&] {
        message = errorOf([&] {
            OglFrame frame(drawing);
            GetParam().spoil();
            throw std::runtime_error("Can't get client rect");
        });
    });
    EXPECT_EQ(message, "Can't get client rect");
    EXPECT_NE(output.find("error while closing a frame: OpenGL error"), std::string::npos) << output;
    EXPECT_EQ(drawing.savedStateCount(), 0u);
    EXPECT_EQ(stackDepth(GL_PROJECTION_STACK_DEPTH), projectionDepth);
    EXPECT_EQ(stackDepth(GL_MODELVIEW_STACK_DEPTH), modelViewDepth);
    EXPECT_TRUE(GlSnapshot::take() == before);
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_COORD_ARRAY));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The next frame opens and closes normally on what is left.
    EXPECT_NO_THROW({ OglFrame frame(drawing); });
    EXPECT_EQ(drawing.savedStateCount(), 0u);
    EXPECT_TRUE(GlSnapshot::take() == before);
}

INSTANTIATE_TEST_SUITE_P(Cases, HalfClosedFrame,
                         ::testing::Values(
                             // Found by the first check of the closing steps.
                             HalfClosedCase{"pendingError", [] { glLineWidth(-1.0f); }},
                             // The frame's model-view push already undone: its pop underflows.
                             HalfClosedCase{"modelViewPoppedEarly",
                                            [] {
                                                glMatrixMode(GL_MODELVIEW);
                                                glPopMatrix();
                                            }},
                             // The projection push already undone, and the model-view matrix left current.
                             HalfClosedCase{"projectionPoppedEarly",
                                            [] {
                                                glMatrixMode(GL_PROJECTION);
                                                glPopMatrix();
                                                glMatrixMode(GL_MODELVIEW);
                                            }}),
                         [](const ::testing::TestParamInfo<HalfClosedCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(FrameState, AnInvalidTextureStopsTheDrawAndTheFrameStillCloses) {
    OpenGL::Image2D broken(boost::shared_ptr<OpenGL::Texture2D>(new OpenGL::Texture2D(false)));
    setUnusualState();
    const GlSnapshot before = GlSnapshot::take();
    testing::internal::CaptureStderr();
    EXPECT_EQ(errorOf([&] {
                  OglFrame frame(drawing);
                  drawing.drawImage(broken, 0, 0, 10, 10);
              }),
              "Texture is not valid");
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(GlSnapshot::take() == before) << "texture matrix popped, frame closed";
}
