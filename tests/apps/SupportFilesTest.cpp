#include "apps/SupportFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;

// The copies, in the order they are made with both applications installed.
const std::vector<std::string> copiesInOrder = {
    "Mounted Volume/Release/GeoShiftLib.dll",
    "Mounted Volume/Release/GeoShift.exe",
    "Mounted Volume/Mirta/GeoShiftLib.dll",
    "Mounted Volume/Mirta/GeoShift.exe",
};

class SupportFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("Mounted Volume/Release/QM.exe", "qm");
        root.write("Mounted Volume/Mirta/PLV.exe", "plv");
    }
    void provideSources() {
        root.write("Mounted Volume/ZuzEriz/KT7/GeoShiftLib.dll", "library");
        root.write("Mounted Volume/ZuzEriz/KT7/GeoShift.exe", "program");
    }
    static std::string sourceOf(const std::string& copy) {
        return copy.find("GeoShiftLib.dll") != std::string::npos ? "library" : "program";
    }

    TempDeviceRoot root;
    const AppCatalogue catalogue{
        AppEntry(u"VALMORE", u"Mounted Volume\\Release\\QM.exe", true, nullptr, nullptr),
        AppEntry(u"MIRTA", u"Mounted Volume\\Mirta\\PLV.exe", true, nullptr, nullptr)};
};

TEST_F(SupportFilesTest, CopiesBothFilesIntoEveryApplicationsFolderReplacingOldCopies) {
    provideSources();
    // The old content is longer than the new, so a copy that didn't cut the file off would leave a
    // visible remainder.
    root.write("Mounted Volume/Release/GeoShift.exe", "an older program, longer than the new one");
    syncSupportFiles(catalogue);
    for (const std::string& copy : copiesInOrder) EXPECT_EQ(root.read(copy), sourceOf(copy)) << copy;
    // Nothing but the copies was added: no temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.host("Mounted Volume/Mirta")), {}), 3);
}

TEST_F(SupportFilesTest, CopiesInCatalogueThenListOrder) {
    // Failing the first n copies leaves exactly the later ones made.
    for (int failed = 1; failed <= 4; ++failed) {
        SCOPED_TRACE(failed);
        provideSources();
        for (const std::string& copy : copiesInOrder) fs::remove(root.host(copy));
        kt7test::failCall<&platform::Win32Calls::CopyFileW>(failed);
        testing::internal::CaptureStderr();
        syncSupportFiles(catalogue);
        testing::internal::GetCapturedStderr();
        for (int i = 0; i < 4; ++i) EXPECT_EQ(root.exists(copiesInOrder[i]), i >= failed) << copiesInOrder[i];
    }
}

TEST_F(SupportFilesTest, AMissingSharedFolderIsSilent) {
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(syncSupportFiles(catalogue));
    // Having no sources is a normal state, so there isn't a line for each copy that couldn't be
    // made, unlike with a refused destination.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const std::string& copy : copiesInOrder) EXPECT_FALSE(root.exists(copy));
}

TEST_F(SupportFilesTest, AReadOnlyDestinationIsSkippedWithOneLineAndTheRestCopied) {
    provideSources();
    root.write("Mounted Volume/Release/GeoShiftLib.dll", "kept");
    fs::permissions(root.host("Mounted Volume/Release/GeoShiftLib.dll"), fs::perms::owner_read);
    testing::internal::CaptureStderr();
    syncSupportFiles(catalogue);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(root.read(copiesInOrder[0]), "kept");
    // Starts at 1 because copy 0 is the read-only one. The refusal holds back neither the program
    // in the same folder nor the next application.
    for (int i = 1; i < 4; ++i) EXPECT_EQ(root.read(copiesInOrder[i]), sourceOf(copiesInOrder[i]));
    EXPECT_NE(log.find("Mounted Volume\\Release\\GeoShiftLib.dll"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(SupportFilesTest, APathTooLongToSplitStopsTheCopies) {
    provideSources();
    // The directory part has 1 + 300 + 1 = 302 characters, more than the 255 that splitting
    // accepts. The bad entry stands first so that a good one is still waiting when the exception
    // comes.
    const AppCatalogue withBadPath{
        AppEntry(u"BAD", u"\\" + std::u16string(300, u'd') + u"\\x.exe", true, nullptr, nullptr),
        catalogue[1]};
    EXPECT_THROW(syncSupportFiles(withBadPath), std::runtime_error);
    // Mirta's library is the first copy due after the bad entry; its absence shows that the entry
    // was not just skipped.
    EXPECT_FALSE(root.exists(copiesInOrder[2]));
}

}  // namespace
