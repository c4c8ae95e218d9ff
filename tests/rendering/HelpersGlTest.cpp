// The assertion report, the GL error check and the drawing colour.
#include <boost/shared_ptr.hpp>

#include "Common/Utils/OpenGL/Helpers.h"
#include "tests/rendering/GlFixture.h"

namespace {

std::vector<float> currentColour() {
    std::vector<float> colour(4);
    glGetFloatv(GL_CURRENT_COLOR, colour.data());
    return colour;
}

}  // namespace

TEST(AssertionReport, WritesTheReportTextToTheDebugOutput) {
    const std::string output =
        debugOutputOf([] { reportAssertion("Common/Utils/Example.cpp", 42, "x != 0"); });
    EXPECT_NE(output.find("\r\n*** ASSERTION FAILED in Common/Utils/Example.cpp(42):\r\nx != 0\r\n"),
              std::string::npos)
        << output;
}

TEST(AssertionReport, BoostsOwnChecksWriteTheSameReportAndStop) {
    // A null shared pointer dereferenced: the report names Boost's header and
    // its expression, and the program does not go on to touch nothing.
    EXPECT_DEATH(
        {
            boost::shared_ptr<int> empty;
            volatile int value = *empty;
            (void)value;
        },
        "\\*\\*\\* ASSERTION FAILED in .*shared_ptr\\.hpp\\([0-9]+\\):\r\npx != 0");
}

using GlHelpers = GlFixture;

TEST_F(GlHelpers, SetColorMakesExactUnitValues) {
    setColor(0xFFFFFFFFu);
    EXPECT_EQ(currentColour(), (std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f}));
    setColor(0);
    EXPECT_EQ(currentColour(), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f}));
    setColor(ColorRGBA(0x33, 0x80, 0xFF, 0x66).toArgb());
    const std::vector<float> colour = currentColour();
    EXPECT_FLOAT_EQ(colour[0], 0x33 / 255.0f);
    EXPECT_FLOAT_EQ(colour[1], 0x80 / 255.0f);
    EXPECT_EQ(colour[2], 1.0f);
    EXPECT_FLOAT_EQ(colour[3], 0x66 / 255.0f);
}

TEST_F(GlHelpers, AnErrorLeftPendingSurfacesAtTheNextCheck) {
    glLineWidth(-1.0f);  // GL_INVALID_VALUE, not checked
    std::string message;
    const std::string output = debugOutputOf([&] { message = errorOf([] { setColor(0xFFFFFFFFu); }); });
    EXPECT_EQ(message, "OpenGL error");
    EXPECT_NE(output.find("*** ASSERTION FAILED in "), std::string::npos) << output;
    EXPECT_NE(output.find("Helpers.cpp("), std::string::npos) << output;
    EXPECT_NE(output.find("):\r\nfalse\r\n"), std::string::npos) << output;
    // The flag was read: the next check passes.
    EXPECT_NO_THROW(checkGlError());
}
