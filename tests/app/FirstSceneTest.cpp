// Which scene the command line starts with.
#include <gtest/gtest.h>

#include "scenes/MenuScene.h"
#include "scenes/SplashScene.h"
#include "tests/app/LoaderFixture.h"

namespace {

// Each name becomes the test's suffix through the generator at the end, so names must be unique
// and use letters, digits or underscores.
struct FirstSceneCase {
    const char* name;
    std::u16string commandLine;
    bool chooser;
};

class FirstScene : public kt7test::LoaderFixture, public ::testing::WithParamInterface<FirstSceneCase> {};

// Both scene types are checked, so a missing scene or one of another type fails every case.
TEST_P(FirstScene, IsTheChooserOnlyForTheSingleArgumentMenu) {
    device->installBothApplications();
    ASSERT_TRUE(createWindow());
    startFirstScene(*window, GetParam().commandLine.c_str());
    EXPECT_EQ(current<MenuScene>() != nullptr, GetParam().chooser);
    EXPECT_EQ(current<SplashScene>() != nullptr, !GetParam().chooser);
}

// A blank after -menu still leaves one argument, but a blank before it makes an empty first
// argument and pushes -menu to second place, hence the opposite results for the two spaces.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, FirstScene,
    ::testing::Values(FirstSceneCase{"menu", u"-menu", true}, FirstSceneCase{"quoted", u"\"-menu\"", true},
                      FirstSceneCase{"trailingSpace", u"-menu ", true},
                      FirstSceneCase{"trailingTab", u"-menu\t", true},
                      FirstSceneCase{"leadingSpace", u" -menu", false},
                      FirstSceneCase{"twoArguments", u"-menu x", false},
                      FirstSceneCase{"otherCase", u"-MENU", false}, FirstSceneCase{"empty", u"", false}),
    [](const ::testing::TestParamInfo<FirstSceneCase>& info) { return std::string(info.param.name); });

}  // namespace
