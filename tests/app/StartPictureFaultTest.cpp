// A start-up picture that cannot be had, whichever of the six it is (the
// splash, the overlay, the four buttons): the creation handler shows its box
// and the start ends with 3 before anything depends on the picture. No support
// file is copied, no choice stored, nothing started; with nothing installed the
// picture's error still comes first (3, not the quiet 2). The pictures are
// looked up in a fixed order: splash, overlay, then each application's
// highlighted and normal button.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/WinMain.h"
#include "platform/testing/testing.h"
#include "tests/app/TestDevice.h"
#include "tests/app/TestPlatform.h"
#include "tests/support/SystemCallFaults.h"

namespace {

using platform::testing::RecordedMessageBox;

const std::string SupportSource = "Mounted Volume\\ZuzEriz\\KT7\\GeoShift.exe";
const std::vector<std::string> SupportCopies = {"Mounted Volume\\Release\\GeoShift.exe",
                                                "Mounted Volume\\Mirta\\GeoShift.exe"};

struct Lookup {
    const char* picture;
    int before;  // successful picture lookups before this one
};

class StartPictureFault : public ::testing::TestWithParam<Lookup> {
protected:
    void SetUp() override {
        kt7test::startOnTheTestPlatform();
        device.installBothApplications();
        device.writeFile(SupportSource, "program");
    }
    void TearDown() override { platform::testing::reset(); }

    int run() {
        std::u16string commandLine;
        ::testing::internal::CaptureStderr();
        const int code = WinMain(GetModuleHandleW(nullptr), nullptr, commandLine.data(), SW_SHOW);
        ::testing::internal::GetCapturedStderr();
        return code;
    }

    // "owned:" or "unowned:", then the text; each box's caption checked.
    std::vector<std::u16string> boxes() {
        std::vector<std::u16string> result;
        for (const RecordedMessageBox& box : platform::testing::takeMessageBoxes()) {
            EXPECT_EQ(box.caption, u"Error");
            result.push_back((box.owner != nullptr ? u"owned:" : u"unowned:") + box.text);
        }
        return result;
    }

    void expectNoFileEffects() {
        for (const std::string& copy : SupportCopies) EXPECT_FALSE(device.exists(copy)) << copy;
        EXPECT_FALSE(device.exists("config.txt"));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(device.starts(), std::vector<std::string>{});
    }

    kt7test::TestDevice device;
};

const std::vector<std::u16string> PictureBoxes = {u"owned:Can't load image", u"unowned:Can't create window"};

TEST_P(StartPictureFault, ShowsTheBoxBeforeAnyFileEffectAndEndsWithThree) {
    kt7test::failCall<&platform::Win32Calls::FindResourceW>(1, ERROR_GEN_FAILURE, GetParam().before);
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(boxes(), PictureBoxes);
    expectNoFileEffects();
}

TEST_P(StartPictureFault, ComesBeforeTheEndForNothingInstalled) {
    device.remove(kt7test::Valmore);
    device.remove(kt7test::Mirta);
    kt7test::failCall<&platform::Win32Calls::FindResourceW>(1, ERROR_GEN_FAILURE, GetParam().before);
    EXPECT_EQ(run(), 3);
    EXPECT_EQ(boxes(), PictureBoxes);
    expectNoFileEffects();
}

INSTANTIATE_TEST_SUITE_P(Pictures, StartPictureFault,
                         ::testing::Values(Lookup{"splash", 0}, Lookup{"overlay", 1},
                                           Lookup{"valmoreHighlighted", 2}, Lookup{"valmoreNormal", 3},
                                           Lookup{"mirtaHighlighted", 4}, Lookup{"mirtaNormal", 5}),
                         [](const ::testing::TestParamInfo<Lookup>& info) {
                             return std::string(info.param.picture);
                         });

// The control: the same start with every picture found copies the support
// files, stores nothing new and starts the choice.
TEST_F(StartPictureFault, WithEveryPictureTheStartCopiesAndStarts) {
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(boxes(), std::vector<std::u16string>{});
    for (const std::string& copy : SupportCopies) EXPECT_EQ(device.readFile(copy), "program") << copy;
    EXPECT_EQ(device.starts(1), std::vector<std::string>{device.host(kt7test::Valmore).string()});
}

// A seventh lookup is not one of the start's: failing it changes nothing.
TEST_F(StartPictureFault, ALookupAfterTheSixIsNotTheStarts) {
    kt7test::failCall<&platform::Win32Calls::FindResourceW>(1, ERROR_GEN_FAILURE, 6);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(boxes(), std::vector<std::u16string>{});
    EXPECT_EQ(device.starts(1), std::vector<std::string>{device.host(kt7test::Valmore).string()});
}

}  // namespace
