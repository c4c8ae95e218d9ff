// The EGL binding on a real X window, and the failures that can be provoked.
#include <EGL/egl.h>

#include "Common/Utils/OpenGL/EglContext.h"
#include "Common/Utils/OpenGL/Helpers.h"
#include "tests/rendering/GlFixture.h"
#include "tests/support/SystemCallFaults.h"

// With no initialize() there is no display to hand to EGL, so the first EGL call of terminate()
// fails. 12296 is 0x3008, EGL_BAD_DISPLAY, printed in decimal.
TEST(EglContext, TerminateBeforeInitializeFailsAtTheFirstStep) {
    EglContext context;
    EXPECT_EQ(errorOf([&] { context.terminate(); }), "eglMakeCurrent failed (12296).\n");
}

TEST(EglContext, SwapBeforeInitializeNamesTheCallAndTheCode) {
    EglContext context;
    EXPECT_EQ(errorOf([&] { context.swapBuffers(); }), "eglSwapBuffers failed (12296).\n");
}

TEST(EglContext, ADeviceContextThatCannotBeHadStopsInitialisation) {
    // The argument 1 limits the fault to a single GetDC call, the one initialize() makes.
    kt7test::failCall<&platform::Win32Calls::GetDC>(1);
    EglContext context;
    EXPECT_EQ(errorOf([&] { context.initialize(nullptr); }), "Failed to create the device context");
    // A plain TEST has no fixture whose TearDown would do this.
    platform::testing::reset();
}

using EglOnWindow = GlFixture;

TEST_F(EglOnWindow, MakesAContextCurrentThatDrawsAndPresents) {
    EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
    clearTo(10, 200, 30);
    // Read before the first swap, because EGL leaves the back buffer's colour undefined after one.
    const Rgb drawn = gl->readPixel(400, 240);
    EXPECT_EQ(drawn.green, 200);
    EXPECT_NO_THROW(gl->egl().swapBuffers());
    EXPECT_NO_THROW(gl->egl().swapBuffers());
    gl->terminate();
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

TEST_F(EglOnWindow, AFailingReleaseOfTheDeviceContextIsReported) {
    // Armed only now, after SetUp has built the context, so that the fault meets the release
    // inside terminate().
    kt7test::failCall<&platform::Win32Calls::ReleaseDC>(1);
    EXPECT_EQ(errorOf([&] { gl->terminate(); }), "Error on ReleaseDC call");
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT) << "EGL was torn down before the device context";
}
