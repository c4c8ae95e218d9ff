// One chooser frame (background and two buttons): the loader's frame guard,
// state stack and drawImage against the same three quads drawn with raw GL
// calls and nothing saved. Each frame ends with glFinish, so both pay for the
// pixels they draw.
#include <GLES/gl.h>

#include <cstdio>

#include "Common/Utils/OpenGL/Helpers.h"
#include "Common/Utils/OpenGL/OglDrawingContext.h"
#include "bench/BenchRatio.h"
#include "tests/support/GlTestContext.h"

namespace {

// The member initialisers load the textures as soon as a Scene is built, so a GL context must be
// current by then.
struct Scene {
    boost::shared_ptr<OpenGL::Image2D> background = OpenGL::loadImage(nullptr, 107, u"PNG");
    boost::shared_ptr<OpenGL::Image2D> first = OpenGL::loadImage(nullptr, 114, u"PNG");
    boost::shared_ptr<OpenGL::Image2D> second = OpenGL::loadImage(nullptr, 115, u"PNG");
};

Scene* scene = nullptr;

// The drawing context is set up once, outside the timed loop. The inner block ends the OglFrame
// before glFinish, so the work of its destructor is timed as part of the frame.
void loaderFrame(benchmark::State& state) {
    OglDrawingContext drawing;
    drawing.setViewSize(800, 480);
    for (auto _ : state) {
        {
            OglFrame frame(drawing);
            setColor(ColorRGBA(255, 255, 255, 255).toArgb());
            drawing.drawImage(*scene->background, 0.0f, 0.0f, 800.0f, 480.0f);
            drawing.drawImage(*scene->first, 211.0f, 130.0f, 589.0f, 190.0f);
            drawing.drawImage(*scene->second, 211.0f, 210.0f, 589.0f, 270.0f);
        }
        glFinish();
    }
}

// Each vertex is five floats, x, y, z, u, v, hence the stride of 20 bytes and the texture
// coordinates at quad + 3. The upper corners take v = 1 because the picture's top row lies last in
// the used part of the texture.
void rawQuad(const OpenGL::Image2D& image, float left, float top, float right, float bottom) {
    const GLfloat quad[] = {left, top,    0, 0, 1, right, top,    0, 1, 1,
                            left, bottom, 0, 0, 0, right, bottom, 0, 1, 0};
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    // Scales 0..1 down to the part of the texture the picture fills: 800 by 480 in a 1024 by 512
    // texture would give 0.78125 and 0.9375. Without it the padding would be drawn too.
    glScalef(static_cast<float>(image.width()) / static_cast<float>(image.textureWidth()),
             static_cast<float>(image.height()) / static_cast<float>(image.textureHeight()), 1.0f);
    glMatrixMode(GL_MODELVIEW);
    glBindTexture(GL_TEXTURE_2D, image.texture()->id());
    // GL keeps only the addresses of this local array, so the draw must come before the function
    // returns.
    glTexCoordPointer(2, GL_FLOAT, 20, quad + 3);
    glVertexPointer(3, GL_FLOAT, 20, quad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void rawFrame(benchmark::State& state) {
    for (auto _ : state) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        // Bottom 480 and top 0 make y run downwards, so the quads can use the same window
        // coordinates as loaderFrame.
        glOrthof(0.0f, 800.0f, 480.0f, 0.0f, -1.0f, 1.0f);
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glEnable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glEnableClientState(GL_VERTEX_ARRAY);
        rawQuad(*scene->background, 0.0f, 0.0f, 800.0f, 480.0f);
        rawQuad(*scene->first, 211.0f, 130.0f, 589.0f, 190.0f);
        rawQuad(*scene->second, 211.0f, 210.0f, 589.0f, 270.0f);
        glFinish();
    }
}

}  // namespace

int main(int argc, char** argv) {
    initializeWithRepetitions(argc, argv);
    GlTestContext gl;
    // Declared after the context, so the textures are released while it still exists.
    Scene pictures;
    scene = &pictures;
    benchmark::RegisterBenchmark("loader/chooser_frame", loaderFrame)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("plain/chooser_frame", rawFrame)->Unit(benchmark::kMicrosecond);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nOne chooser frame, loader against raw GL without state saving:\n");
    // The names must match the registered ones, or the pair is skipped. Times of 108 and 100 give
    // 1.08 and pass; 115 and 100 are marked above target.
    reporter.printRatios({{"loader/chooser_frame", "plain/chooser_frame"}}, "frame", 1.10);
    benchmark::Shutdown();
    scene = nullptr;
    return 0;
}
