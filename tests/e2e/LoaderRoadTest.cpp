// The real kt7-loader under X, driven with real key presses and taps.
#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <cstdlib>

#include <filesystem>
#include <set>
#include <string>

#include "BuildPaths.h"
#include "LoaderProcess.h"

namespace e2e {
namespace {

const std::string valmore = "Mounted Volume\\Release\\QM.exe";
const std::string mirta = "Mounted Volume\\Mirta\\PLV.exe";

// The directory of the test itself, which the loader inherits at its start; the report is compared
// with it.
std::string workingDirectory() {
    char buffer[4096] = "";
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// GoogleTest builds a new fixture for each test, so tests share no device files. A loader local to
// a test body is destroyed before the device folder.
class LoaderRoad : public ::testing::Test {
protected:
    void installBoth() {
        device.installApplication(valmore);
        device.installApplication(mirta);
    }
    bool started(const std::string& hostSuffix) {
        return eventually(
            [&] {
                // The newline makes the whole path match, not just the beginning of a longer one,
                // and shows that the line has been written to its end.
                return device.startReport().find("argv0=" + device.root().string() + hostSuffix + "\n") !=
                       std::string::npos;
            },
            15s);
    }
    // An exit code of 0 shows that the loader handles SIGTERM itself; a process killed by the
    // signal would give -1.
    void expectEndsOnSigterm(LoaderProcess& loader) {
        loader.sendSignal(SIGTERM);
        EXPECT_EQ(loader.waitForExit(), 0) << loader.standardError();
    }

    DeviceFolder device;
};

TEST_F(LoaderRoad, ChooserDownEnterStoresMakesShortcutsAndStartsMirta) {
    installBoth();
    LoaderProcess loader(device, {"-menu"});
    ASSERT_TRUE(loader.waitForWindow()) << loader.standardError();
    // The chooser's grey background fills the screen below the buttons.
    EXPECT_TRUE(eventually(
        [] {
            const unsigned long pixel = screenPixel(20, 460);
            const int red = (pixel >> 16) & 0xFF, green = (pixel >> 8) & 0xFF, blue = pixel & 0xFF;
            // Grey means three nearly equal channels of middle brightness. The splash's navy, with
            // red near 28, and the 0 of a failed read both fall below the limit of 60.
            return red > 60 && red < 200 && std::abs(red - green) < 12 && std::abs(red - blue) < 12;
        },
        5s));

    // No choice is stored, so the first application is selected; Down moves to the second and
    // Return takes it.
    pressKey(XK_Down);
    pressKey(XK_Return);

    ASSERT_TRUE(started("/Mounted Volume/Mirta/PLV.exe")) << loader.standardError();
    const std::string report = device.startReport();
    EXPECT_NE(report.find("argc=1\n"), std::string::npos) << report;
    EXPECT_NE(report.find("\ncwd=" + workingDirectory() + "\n"), std::string::npos) << report;
    // Only the standard streams reach the application; a descriptor leaked by the loader, such as
    // its X connection, would appear here.
    EXPECT_NE(report.find("\nfds=0,1,2\n"), std::string::npos) << report;

    EXPECT_EQ(device.readFile("config.txt"), mirta);
    // The path has 14 + 1 + 5 + 1 + 7 = 28 bytes, so no line end or terminating zero follows it.
    EXPECT_EQ(device.readFile("config.txt").size(), 28u);
    // The number before # counts the path with its two quotes: 29 + 2 = 31 here, and 28 + 2 = 30
    // for the other shortcut.
    EXPECT_EQ(device.readFile("Windows\\Desktop\\VALMORE.lnk"), "31#\"" + valmore + "\"");
    EXPECT_EQ(device.readFile("Windows\\Desktop\\MIRTA.lnk"), "30#\"" + mirta + "\"");
    // The support files are not there to copy; the loader goes on regardless.
    EXPECT_TRUE(loader.running()) << "the loader stays up in front of the started application";
    expectEndsOnSigterm(loader);
}

TEST_F(LoaderRoad, NormalStartStartsTheStoredChoiceAfterSplashAndPrompt) {
    installBoth();
    device.writeFile("config.txt", mirta);
    device.writeFile("\\Mounted Volume\\ZuzEriz\\KT7\\GeoShiftLib.dll", "library");
    device.writeFile("\\Mounted Volume\\ZuzEriz\\KT7\\GeoShift.exe", "program");
    LoaderProcess loader(device, {});
    ASSERT_TRUE(loader.waitForWindow()) << loader.standardError();
    ASSERT_TRUE(eventually(splashOnScreen, 10s)) << "no splash on the screen";
    const auto shown = std::chrono::steady_clock::now();

    ASSERT_TRUE(started("/Mounted Volume/Mirta/PLV.exe")) << loader.standardError();
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - shown);
    // The lower limit fails a start that skips the splash or the prompt. The upper one lies below
    // the 15 s that started() waits, so a late start can still be measured.
    EXPECT_GE(waited.count(), 9000);
    EXPECT_LE(waited.count(), 13000);

    EXPECT_EQ(device.readFile("config.txt"), mirta);
    // Both application folders receive the support files, not just the folder of the one that
    // starts.
    for (const std::string folder : {"Mounted Volume\\Release\\", "Mounted Volume\\Mirta\\"}) {
        EXPECT_EQ(device.readFile(folder + "GeoShiftLib.dll"), "library") << folder;
        EXPECT_EQ(device.readFile(folder + "GeoShift.exe"), "program") << folder;
    }
    EXPECT_TRUE(loader.running());
    expectEndsOnSigterm(loader);
}

TEST_F(LoaderRoad, PageDownInThePromptOpensTheChooserWhichWaitsForAChoice) {
    installBoth();
    LoaderProcess loader(device, {});
    ASSERT_TRUE(loader.waitForWindow()) << loader.standardError();
    std::this_thread::sleep_for(6s);  // the splash has given way to the prompt
    pressKey(XK_Next);
    std::this_thread::sleep_for(6s);  // longer than the prompt would have waited
    // An empty report means that no application has started, so the key press has stopped the
    // automatic start.
    EXPECT_EQ(device.startReport(), "");
    EXPECT_FALSE(device.exists("config.txt"));

    // Return without Down takes the first application, and config.txt appears only after this
    // choice.
    pressKey(XK_Return);
    ASSERT_TRUE(started("/Mounted Volume/Release/QM.exe")) << loader.standardError();
    EXPECT_EQ(device.readFile("config.txt"), valmore);
    expectEndsOnSigterm(loader);
}

TEST_F(LoaderRoad, TapOnTheSecondButtonStartsItsApplication) {
    installBoth();
    LoaderProcess loader(device, {"-menu"});
    ASSERT_TRUE(loader.waitForWindow()) << loader.standardError();
    // The window can be mapped before the chooser is drawn, so the tap waits a little.
    std::this_thread::sleep_for(500ms);
    tap(400, 230);
    ASSERT_TRUE(started("/Mounted Volume/Mirta/PLV.exe")) << loader.standardError();
    EXPECT_EQ(device.readFile("config.txt"), mirta);
    expectEndsOnSigterm(loader);
}

// Folders are listed as well as files, by path relative to `folder`, so comparing two sets reveals
// anything added or removed.
std::set<std::string> filesBelow(const std::filesystem::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files.insert(std::filesystem::relative(entry.path(), folder).string());
    return files;
}

TEST_F(LoaderRoad, AConfigNameTooLongForItsNarrowFormIsNeitherReadNorWritten) {
    // The narrow name of config.txt takes 314 bytes; its 260-byte buffer ends
    // inside the 79th two-byte character.
    std::string folder = "\\" + std::string(101, 'a') + "\\";
    // The folders take 1 + 101 + 1 + 200 = 303 bytes and \config.txt another 11. Before the 79th é
    // lie 103 + 78 * 2 = 259 bytes, so byte 260 is its first half. Two folders are used because a
    // single name of that length would exceed the usual 255-byte limit.
    for (int i = 0; i < 100; ++i) folder += "\xC3\xA9";
    installBoth();
    device.writeFile(folder + "\\config.txt", mirta);
    LoaderStart start;
    start.executable = device.host(folder + "\\kt7-loader").string();
    // copy_file makes no folders, so config.txt has to be written there first.
    std::filesystem::copy_file(KT7_LOADER_PATH, start.executable);
    // Taken after the setup and before the start; the names added below are the only new ones the
    // run may leave.
    std::set<std::string> expected = filesBelow(device.root());
    expected.insert({"Windows", "Windows/Desktop", "Windows/Desktop/VALMORE.lnk", "Windows/Desktop/MIRTA.lnk",
                     "started.report"});

    LoaderProcess loader(device, {"-menu"}, start);
    ASSERT_TRUE(loader.waitForWindow()) << loader.standardError();
    std::this_thread::sleep_for(500ms);
    pressKey(XK_Return);  // the first application, since no choice could be read
    ASSERT_TRUE(started("/Mounted Volume/Release/QM.exe")) << loader.standardError();
    // The old content shows that the new choice was not written, and the set comparison that no
    // file with a cut-off name was made instead.
    EXPECT_EQ(device.readFile(folder + "\\config.txt"), mirta);
    EXPECT_EQ(filesBelow(device.root()), expected);
    expectEndsOnSigterm(loader);
}

TEST_F(LoaderRoad, NothingInstalledEndsQuietlyWithExitCodeTwo) {
    LoaderProcess loader(device, {});
    // Code 2 tells this end apart from a normal one, 0, and from a time-out or signal, -1.
    EXPECT_EQ(loader.waitForExit(15s), 2);
    EXPECT_FALSE(device.exists("config.txt"));
    EXPECT_FALSE(device.exists("Windows\\Desktop\\VALMORE.lnk"));
    const std::string errors = loader.standardError();
    EXPECT_EQ(errors.find("Error:"), std::string::npos) << "no message box: " << errors;
    EXPECT_NE(errors.find("no application is installed"), std::string::npos) << errors;
}

}  // namespace
}  // namespace e2e
