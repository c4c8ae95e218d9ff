// The display's backdrop: the splash stretched as the loader draws it, and
// the real program painting it on an X server's root, where it stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Picture.h"
#include "PngFile.h"
#include "tests/support/Eventually.h"
#include "tests/support/SpawnedChild.h"
// Xlib after GoogleTest, whose headers its macros (None, Bool, ...) break.
#include <X11/Xatom.h>
#include "BuildPaths.h"
#include "tests/support/ScreenColours.h"
#include "tests/support/TempDeviceRoot.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::Child;
using testsupport::freeDisplay;
using testsupport::xvfbPath;
using namespace std::chrono_literals;

const std::string backdropPath = KT7_SESSION_BACKDROP_PATH;
const std::string splashPath = std::string(KT7_SOURCE_DIR) + "/resources/splash.png";

backdrop::Picture pictureOf(int width, int height, std::vector<std::uint8_t> rgb) {
    return {width, height, std::move(rgb)};
}

struct StretchCase {
    const char* name;
    backdrop::Picture picture;
    int width;
    int height;
    std::vector<std::uint8_t> expected;
};

class Stretch : public testing::TestWithParam<StretchCase> {};

// Pixel centres map into the picture and the two nearest pixels of each
// axis are blended, the edges clamped: GL_LINEAR over a full-screen quad.
TEST_P(Stretch, BlendsTheNearestPixelsAsLinearFilteringDoes) {
    const auto& c = GetParam();
    const auto result = backdrop::stretch(c.picture, c.width, c.height);
    EXPECT_EQ(result.width, c.width);
    EXPECT_EQ(result.height, c.height);
    EXPECT_EQ(result.rgb, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Stretch,
    testing::Values(
        StretchCase{"same_size_is_unchanged",
                    pictureOf(2, 1, {10, 20, 30, 200, 100, 0}),
                    2,
                    1,
                    {10, 20, 30, 200, 100, 0}},
        // Centres at -0.25 (clamped), 0.25, 0.75 and 1.25 (clamped).
        StretchCase{"widened_twice",
                    pictureOf(2, 1, {0, 0, 0, 200, 40, 100}),
                    4,
                    1,
                    {0, 0, 0, 50, 10, 25, 150, 30, 75, 200, 40, 100}},
        // Squeezed 4 -> 2: centres at 0.5 and 2.5, halfway between pixels.
        StretchCase{"squeezed_to_half",
                    pictureOf(1, 4, {0, 0, 0, 100, 100, 100, 200, 200, 200, 255, 255, 255}),
                    1,
                    2,
                    {50, 50, 50, 228, 228, 228}},
        // Both axes at once: the centre of a 2x2 picture stretched to 1x1.
        StretchCase{
            "both_axes", pictureOf(2, 2, {0, 0, 0, 100, 0, 0, 0, 100, 0, 100, 100, 40}), 1, 1, {50, 50, 10}}),
    [](const testing::TestParamInfo<StretchCase>& info) { return std::string(info.param.name); });

TEST(PngFile, RefusesWhatIsNotAPictureAndSaysWhy) {
    std::string error;
    EXPECT_FALSE(backdrop::readPng("/nonexistent/splash.png", error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(backdrop::readPng(backdropPath, error)) << "an executable is no picture";
    EXPECT_FALSE(error.empty());
}

// The root window's pixels as RGB, top to bottom.
std::vector<std::uint8_t> rootPixels(Display* display) {
    const RECT screen{0, 0, DisplayWidth(display, DefaultScreen(display)),
                      DisplayHeight(display, DefaultScreen(display))};
    const testsupport::ScreenImage image = testsupport::grabScreen(display, screen);
    std::vector<std::uint8_t> rgb;
    if (!image) return rgb;
    rgb.reserve(static_cast<std::size_t>(screen.right) * screen.bottom * 3);
    for (int y = 0; y < screen.bottom; ++y) {
        for (int x = 0; x < screen.right; ++x) {
            const unsigned long colour = testsupport::colourAt(*image, x, y);
            rgb.insert(rgb.end(),
                       {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                        static_cast<std::uint8_t>(colour)});
        }
    }
    return rgb;
}

// The program started before its X server, as the display unit starts it
// right behind the server: it waits for the server, paints the splash as the
// loader would draw it on that screen and ends; the root keeps showing it
// after the program's connection is gone, also where a window was mapped and
// unmapped over it.
TEST(BackdropProgram, PaintsTheStretchedSplashOnTheRootOnceTheServerIsUpAndItStays) {
    const std::string display = freeDisplay();
    ASSERT_FALSE(display.empty()) << "no free display of this test's own";
    Child painter({backdropPath, "--wait", "30", splashPath}, {"DISPLAY=" + display});
    ASSERT_TRUE(painter.started());
    // -background none: the server itself paints nothing, as on the device.
    Child server({xvfbPath, display, "-screen", "0", "640x400x24", "-nolisten", "tcp", "-noreset",
                  "-background", "none"});
    ASSERT_TRUE(server.started());
    ASSERT_EQ(painter.exitCode(30s), 0);

    Display* connection = XOpenDisplay(display.c_str());
    ASSERT_NE(connection, nullptr);
    std::string error;
    const auto splash = backdrop::readPng(splashPath, error);
    ASSERT_TRUE(splash) << error;
    const auto expected = backdrop::stretch(*splash, 640, 400);
    EXPECT_TRUE(rootPixels(connection) == expected.rgb) << "the root does not show the stretched splash";

    const Window window =
        XCreateSimpleWindow(connection, DefaultRootWindow(connection), 0, 0, 640, 400, 0, 0, 0xffffff);
    XMapWindow(connection, window);
    XSync(connection, False);
    XDestroyWindow(connection, window);
    XSync(connection, False);
    EXPECT_TRUE(rootPixels(connection) == expected.rgb) << "the root lost the splash under a window";
    XCloseDisplay(connection);
}

// The loader's own first frame on a black screen, against the backdrop made
// for that screen: the same picture, so the panel does not change when the
// loader's first frame replaces the backdrop.
TEST(BackdropProgram, IsWhatTheLoadersFirstFrameShows) {
    const std::string display = freeDisplay();
    ASSERT_FALSE(display.empty());
    Child server({xvfbPath, display, "-screen", "0", "800x480x24", "-nolisten", "tcp", "-noreset"});
    ASSERT_TRUE(server.started());
    Display* connection = nullptr;
    ASSERT_TRUE(testsupport::eventually(
        [&] { return (connection = XOpenDisplay(display.c_str())) != nullptr; }, 20s));

    const TempDeviceRoot root;
    root.makeFolder("Mounted Volume/Release");
    fs::copy_file("/bin/true", root.host("Mounted Volume/Release/QM.exe"));
    std::string error;
    const auto splash = backdrop::readPng(splashPath, error);
    ASSERT_TRUE(splash) << error;
    const auto backdrop = backdrop::stretch(*splash, 800, 480);
    auto largestDifference = [&](const std::vector<std::uint8_t>& frame, std::size_t from, std::size_t to) {
        int largest = 0;
        for (std::size_t i = from; i < to; ++i)
            largest = std::max(largest, std::abs(int(frame[i]) - int(backdrop.rgb[i])));
        return largest;
    };

    Child loader({KT7_LOADER_PATH, "--root", root.path()}, {"DISPLAY=" + display});
    ASSERT_TRUE(loader.started());
    // The frame is there once the screen's middle row shows the splash.
    std::vector<std::uint8_t> frame;
    const std::size_t middleRow = 3u * 240 * 800;
    const bool drawn = testsupport::eventually(
        [&] {
            frame = rootPixels(connection);
            return frame.size() == backdrop.rgb.size() &&
                   largestDifference(frame, middleRow, middleRow + 3 * 800) <= 2;
        },
        30s, 100ms);
    XCloseDisplay(connection);
    ASSERT_TRUE(drawn) << "the loader drew no splash within 30 s";
    const int largest = largestDifference(frame, 0, frame.size());
    // Linear filtering in the GL driver rounds its weights to a few bits.
    EXPECT_LE(largest, 2);
}

// The pixmap the root's background was set to, as xsetroot and the program
// keep it.
std::optional<Pixmap> rootBackdropPixmap(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<Pixmap> pixmap;
    if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_XSETROOT_ID", False),
                           0, 1, False, XA_PIXMAP, &type, &format, &count, &after, &data) == Success &&
        type == XA_PIXMAP && count == 1 && data != nullptr) {
        pixmap = *reinterpret_cast<Pixmap*>(data);
    }
    if (data != nullptr) XFree(data);
    return pixmap;
}

// At a restart of the session the root still shows the backdrop: the program
// leaves it as it is (the same pixmap). A root that another painter took, or
// a picture replaced by an upgrade, is painted again.
TEST(BackdropProgram, PaintsAgainOnlyWhenTheRootNoLongerShowsThePicture) {
    const std::string display = freeDisplay();
    ASSERT_FALSE(display.empty());
    Child server({xvfbPath, display, "-screen", "0", "640x400x24", "-nolisten", "tcp", "-noreset",
                  "-background", "none"});
    ASSERT_TRUE(server.started());
    Display* connection = nullptr;
    ASSERT_TRUE(testsupport::eventually(
        [&] { return (connection = XOpenDisplay(display.c_str())) != nullptr; }, 20s));
    const TempDeviceRoot folder;
    const std::string picture = folder.host("splash.png");
    fs::copy_file(splashPath, picture);
    const auto paint = [&] {
        Child painter({backdropPath, "--wait", "30", picture}, {"DISPLAY=" + display});
        return painter.exitCode(30s);
    };
    const auto stretched = [](const std::string& path) {
        std::string error;
        const auto read = backdrop::readPng(path, error);
        return read ? backdrop::stretch(*read, 640, 400).rgb : std::vector<std::uint8_t>{};
    };
    const std::vector<std::uint8_t> splash = stretched(splashPath);

    ASSERT_EQ(paint(), 0);
    const std::optional<Pixmap> first = rootBackdropPixmap(connection);
    ASSERT_TRUE(first);

    EXPECT_EQ(paint(), 0);
    EXPECT_EQ(rootBackdropPixmap(connection), first) << "the same picture was painted again";
    EXPECT_TRUE(rootPixels(connection) == splash);

    // Another painter: a black root, and the convention's property gone.
    XSetWindowBackground(connection, DefaultRootWindow(connection), BlackPixel(connection, 0));
    XClearWindow(connection, DefaultRootWindow(connection));
    XDeleteProperty(connection, DefaultRootWindow(connection),
                    XInternAtom(connection, "_XSETROOT_ID", False));
    XSync(connection, False);
    EXPECT_EQ(paint(), 0);
    const std::optional<Pixmap> second = rootBackdropPixmap(connection);
    EXPECT_TRUE(second && second != first);
    EXPECT_TRUE(rootPixels(connection) == splash) << "the splash was not painted again over the other root";

    // An upgrade writes the new picture beside the old one and renames it over.
    const std::string chooser = std::string(KT7_SOURCE_DIR) + "/resources/chooser_background.png";
    fs::copy_file(chooser, folder.host("splash.png.new"));
    fs::rename(folder.host("splash.png.new"), picture);
    EXPECT_EQ(paint(), 0);
    EXPECT_NE(rootBackdropPixmap(connection), second);
    EXPECT_TRUE(rootPixels(connection) == stretched(chooser)) << "the replaced picture was not painted";
    XCloseDisplay(connection);
}

TEST(BackdropProgram, EndsWithOneWhenNoServerAnswersInTime) {
    const std::string display = freeDisplay();
    ASSERT_FALSE(display.empty());
    const auto started = std::chrono::steady_clock::now();
    Child painter({backdropPath, "--wait", "1", splashPath}, {"DISPLAY=" + display});
    EXPECT_EQ(painter.exitCode(20s), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1s) << "gave up before its time";
}

struct DecorationCase {
    const char* name;
    // The picture file's bytes; nothing: there is no file.
    std::optional<std::string> picture;
    bool server;
    int exitCode;
    // What its stderr line says.
    std::string line;
};

std::string splashBytes() {
    std::ifstream in(splashPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class DamagedPicture : public testing::TestWithParam<DecorationCase> {};

// The picture only decorates: missing or damaged, it is named on stderr and
// the program still waits for the display, which the loader needs, and ends
// with 0 when the display answers and 1 when none does in time.
TEST_P(DamagedPicture, IsSaidAndOnlyTheDisplayDecidesTheExitCode) {
    const DecorationCase& c = GetParam();
    const TempDeviceRoot folder;
    const std::string picture = folder.host("splash.png");
    if (c.picture) folder.write("splash.png", *c.picture);
    const std::string display = freeDisplay();
    ASSERT_FALSE(display.empty());
    const std::string errors = folder.host("backdrop.stderr");
    std::optional<Child> painter;
    painter.emplace(std::vector<std::string>{backdropPath, "--wait", c.server ? "30" : "1", picture},
                    std::vector<std::string>{"DISPLAY=" + display}, errors);
    ASSERT_TRUE(painter->started());
    std::optional<Child> server;
    if (c.server) {
        EXPECT_EQ(painter->exitCode(300ms), std::nullopt) << "ended before the display answered";
        server.emplace(std::vector<std::string>{xvfbPath, display, "-screen", "0", "640x400x24", "-nolisten",
                                                "tcp", "-noreset", "-background", "none"});
        ASSERT_TRUE(server->started());
    }
    EXPECT_EQ(painter->exitCode(30s), c.exitCode);
    std::ifstream in(errors);
    const std::string written((std::istreambuf_iterator<char>(in)), {});
    std::string expected = c.line;
    if (const std::size_t at = expected.find("PICTURE"); at != std::string::npos)
        expected.replace(at, 7, picture);
    EXPECT_NE(written.find(expected), std::string::npos) << written;
    if (c.server) {
        Display* connection = XOpenDisplay(display.c_str());
        EXPECT_NE(connection, nullptr) << "the display is gone";
        if (connection != nullptr) XCloseDisplay(connection);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedPicture,
    testing::Values(
        DecorationCase{"missing", std::nullopt, true, 0, "backdrop: cannot read PICTURE: "},
        DecorationCase{"notAPng", std::string("GIF89a\x01\x00"), true, 0, "backdrop: cannot read PICTURE: "},
        DecorationCase{"truncated", splashBytes().substr(0, splashBytes().size() / 2), true, 0,
                       "backdrop: cannot read PICTURE: "},
        DecorationCase{"missingAndNoDisplay", std::nullopt, false, 1, "backdrop: cannot open display"},
        DecorationCase{"notAPngAndNoDisplay", std::string("GIF89a\x01\x00"), false, 1,
                       "backdrop: cannot open display"}),
    [](const testing::TestParamInfo<DecorationCase>& info) { return std::string(info.param.name); });

TEST(BackdropProgram, RefusesBadArgumentsWithTheUsageCode) {
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{backdropPath},
                                               {backdropPath, "--wait", "soon", splashPath},
                                               {backdropPath, "--wait", "-1", splashPath},
                                               {backdropPath, splashPath, "extra"}}) {
        Child painter(arguments);
        EXPECT_EQ(painter.exitCode(10s), 64) << arguments.size() << " words";
    }
}

}  // namespace
