/*
 * Checks the path helpers in two groups: pure string functions that split, join and trim device
 * paths, and queries that look at files under a device root. The string functions accept both
 * kinds of slash, and splitting refuses parts that are too long. moduleDirectory keeps its first
 * answer for the life of the process, so its test runs in a child process. The file queries treat
 * wildcard characters as ordinary characters of a name.
 */
#include "apps/Paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "platform/files/device_root.h"
#include "platform/testing/testing.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

// The name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct ParentCase {
    const char* name;
    std::u16string path;
    std::u16string parent;
};

class ParentDirectoryTest : public ::testing::TestWithParam<ParentCase> {};

TEST_P(ParentDirectoryTest, KeepsDriveAndDirectoryWithTheFinalSeparator) {
    EXPECT_EQ(parentDirectory(GetParam().path), GetParam().parent);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ParentDirectoryTest,
    ::testing::Values(ParentCase{"rootedPath", u"\\Storage\\App\\app.exe", u"\\Storage\\App\\"},
                      ParentCase{"relativePath", u"Mounted Volume\\Release\\QM.exe",
                                 u"Mounted Volume\\Release\\"},
                      ParentCase{"bareName", u"app.exe", u""},
                      ParentCase{"drivePath", u"C:\\dir\\f.txt", u"C:\\dir\\"},
                      ParentCase{"mixedSeparators", u"a/b\\c/d.e.f", u"a/b\\c/"},
                      ParentCase{"dotInAFolder", u"\\dir.d\\file", u"\\dir.d\\"},
                      ParentCase{"driveRelative", u"C:app.exe", u"C:"},
                      ParentCase{"longFolder", u"\\" + std::u16string(253, u'd') + u"\\x.exe",
                                 u"\\" + std::u16string(253, u'd') + u"\\"},
                      ParentCase{"longBareName", std::u16string(255, u'n') + u".exe", u""}),
    [](const ::testing::TestParamInfo<ParentCase>& info) { return std::string(info.param.name); });

class BadPathTest : public ::testing::TestWithParam<std::u16string> {};

TEST_P(BadPathTest, PartsOverTheSplittingLimitsAreRefused) {
    // The message is compared as well as the type, because catching std::exception alone would
    // accept an unrelated error.
    try {
        parentDirectory(GetParam());
        FAIL() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Bad path string");
    }
}

// Each row is one character over a limit of 255. The directory counts both its separators, 1 + 254
// + 1 = 256, and the extension counts its dot, 1 + 255 = 256.
INSTANTIATE_TEST_SUITE_P(Paths, BadPathTest,
                         ::testing::Values(u"\\" + std::u16string(254, u'd') +
                                               u"\\x.exe",                       // directory of 256
                                           std::u16string(256, u'n') + u".exe",  // name of 256
                                           u"x." + std::u16string(255, u'e')));  // extension of 256

TEST(Paths, JoinPutsExactlyOneBackslashBetween) {
    EXPECT_EQ(joinPath(u"\\Storage\\Loader", u"config.txt"), u"\\Storage\\Loader\\config.txt");
    // joinPath adds its backslash without looking at the end of the folder. parentDirectory keeps
    // the final separator, so joining the two gives a doubled one.
    EXPECT_EQ(joinPath(parentDirectory(u"\\Storage\\App\\app.exe"), u"lib.dll"),
              u"\\Storage\\App\\\\lib.dll");
    EXPECT_EQ(joinPath(u"", u"config.txt"), u"\\config.txt");
}

TEST(Paths, StripTrailingSeparatorsRemovesEveryOne) {
    // Both kinds of slash are trimmed from the end while those inside the path stay. A path made
    // only of separators becomes empty.
    EXPECT_EQ(stripTrailingSeparators(u"A\\B\\/\\"), u"A\\B");
    EXPECT_EQ(stripTrailingSeparators(u"\\A\\B"), u"\\A\\B");
    EXPECT_EQ(stripTrailingSeparators(u"\\/\\"), u"");
    EXPECT_EQ(stripTrailingSeparators(u""), u"");
}

TEST(Paths, ModuleDirectoryIsTheExecutablesFolderKeptForTheProcess) {
    // A fresh process, so that no earlier test has filled the cache.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The device root is set two levels above the executable, so for /x/y/test the root is /x and
    // the expected folder is \y. The root is then moved to /, where a fresh computation would give
    // another path, so an unchanged answer must be the kept one. Only the exit status gets back to
    // the parent, hence both results are folded into it.
    EXPECT_EXIT(
        {
            const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
            platform::setDeviceRoot(executable.parent_path().parent_path().string());
            const std::u16string folder = u"\\" + executable.parent_path().filename().u16string();
            const bool first = moduleDirectory() == folder;
            platform::setDeviceRoot("/");
            const bool kept = moduleDirectory() == folder;
            std::exit(first && kept ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// One file and one folder side by side, so each query can be tried on the wrong kind of item too.
class FileQueriesTest : public ::testing::Test {
protected:
    void SetUp() override {
        root.write("Dir/file.txt", "x");
        root.makeFolder("Dir/Sub");
    }
    TempDeviceRoot root;
};

TEST_F(FileQueriesTest, OnlyReadableFilesExist) {
    EXPECT_TRUE(fileExists(u"\\Dir\\file.txt"));
    // A path without a leading separator is also looked up from the device root.
    EXPECT_TRUE(fileExists(u"Dir/file.txt"));
    EXPECT_FALSE(fileExists(u"\\Dir\\Sub"));
    EXPECT_FALSE(fileExists(u"\\Dir\\missing.txt"));
    kt7test::failCall<&platform::HostCalls::open>(1, EACCES);  // present but unreadable
    EXPECT_FALSE(fileExists(u"\\Dir\\file.txt"));
}

TEST_F(FileQueriesTest, DirectoriesAreFoldersWithOrWithoutTheirSeparator) {
    EXPECT_TRUE(isDirectory(u"\\Dir\\Sub"));
    EXPECT_TRUE(isDirectory(u"\\Dir\\Sub\\"));
    EXPECT_FALSE(isDirectory(u"\\Dir\\file.txt"));
    EXPECT_FALSE(isDirectory(u"\\Dir\\missing"));
    // An empty path is not taken for the root folder.
    EXPECT_FALSE(isDirectory(u""));
}

// Read as patterns, S*, Su? and file.* would match Sub and file.txt, so a false answer shows that
// no matching takes place.
TEST_F(FileQueriesTest, StarsAndQuestionMarksAreNamesNotPatterns) {
    EXPECT_FALSE(isDirectory(u"\\Dir\\S*"));
    EXPECT_FALSE(isDirectory(u"\\Dir\\Su?"));
    EXPECT_FALSE(isDirectory(u"\\Dir\\*"));
    EXPECT_FALSE(fileExists(u"\\Dir\\file.*"));
    EXPECT_FALSE(fileExists(u"\\Dir\\*"));
    // Such names are legal here, and found as themselves.
    root.makeFolder("Dir/S*");
    root.write("Dir/f?le.txt", "y");
    EXPECT_TRUE(isDirectory(u"\\Dir\\S*"));
    EXPECT_TRUE(fileExists(u"\\Dir\\f?le.txt"));
    EXPECT_FALSE(isDirectory(u"\\Dir\\f?le.txt"));
    // A removal of a name that is not there removes nothing, and says so.
    EXPECT_TRUE(removePath(u"\\Dir\\file*"));
    EXPECT_TRUE(removePath(u"\\Dir\\Su?"));
    EXPECT_TRUE(root.exists("Dir/file.txt"));
    EXPECT_TRUE(root.exists("Dir/Sub"));
}

}  // namespace
