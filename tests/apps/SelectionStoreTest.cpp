/*
 * Writes a selected path to config.txt and reads it back, checking both the returned text and the
 * raw bytes on disk. The new content is prepared apart and takes effect through a rename, so a
 * failure on the way leaves the old choice. Reading decodes UTF-8 up to the first bad sequence,
 * failed read or length limit and returns what came before. The fixture reaches the same file
 * through the host's file system, independently of the store.
 */
#include "apps/SelectionStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files/device_root.h"
#include "platform/testing/testing.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;

class SelectionStoreTest : public ::testing::Test {
protected:
    // The folder named by configPath has to exist under the temporary root before a test can put a
    // file there.
    void SetUp() override { fs::create_directories(configFile().parent_path()); }

    // Worked out at each call, because every test has a device root of its own.
    static fs::path configFile() { return platform::hostPath(configPath()); }
    static void putConfig(const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the caller reads it.
        std::ofstream(configFile(), std::ios::binary | std::ios::trunc) << bytes;
    }
    // Reads the raw bytes, so that the store's own decoding cannot hide a wrong encoding.
    static std::string configBytes() {
        std::ifstream in(configFile(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        return content.str();
    }
    // Counts the config file as well, so 1 means that it is alone in its folder.
    static std::size_t filesBesideConfig() {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(configFile().parent_path()), {}));
    }

    TempDeviceRoot root;
};

TEST_F(SelectionStoreTest, IsConfigTxtBesideTheExecutable) {
    const std::u16string path = configPath();
    // The text \config.txt has 11 characters including the backslash.
    EXPECT_EQ(path.substr(path.size() - 11), u"\\config.txt");
}

TEST_F(SelectionStoreTest, StoresExactlyThePathAndReadsItBack) {
    writeSelection(u"Mounted Volume\\Mirta\\PLV.exe");
    EXPECT_EQ(configBytes(), "Mounted Volume\\Mirta\\PLV.exe");  // 28 bytes: no BOM, no line end
    EXPECT_EQ(readSelection(), u"Mounted Volume\\Mirta\\PLV.exe");
    EXPECT_EQ(filesBesideConfig(), 1u);  // no temporary file left behind
}

TEST_F(SelectionStoreTest, AnyPathReadsBackUnchanged) {
    // Spaces and line ends are not trimmed. The third path holds characters that take two, three
    // and four bytes in UTF-8, the last of them a surrogate pair in UTF-16.
    for (const std::u16string path :
         {u"  Mounted Volume\\Release\\QM.exe  ", u"Mounted Volume\\Mirta\\PLV.exe\r\n",
          u"\\Appli\u00E9\\\u20AC\U0001F600.exe", u"x", u""}) {
        writeSelection(path);
        EXPECT_EQ(readSelection(), path);
    }
}

TEST_F(SelectionStoreTest, AShorterPathReplacesALongerOneCompletely) {
    writeSelection(u"Mounted Volume\\Release\\QM.exe");
    // If the old content were overwritten in place without being cut, its tail would follow the
    // new path.
    writeSelection(u"A\\B.exe");
    EXPECT_EQ(configBytes(), "A\\B.exe");
}

TEST_F(SelectionStoreTest, ACrashBeforeTheRenameKeepsTheOldChoice) {
    writeSelection(u"Mounted Volume\\Release\\QM.exe");
    // The rename is the step that puts the new choice in force, so stopping it must leave the old
    // bytes. The count below shows that the prepared file is cleared away as well.
    kt7test::failCall<&platform::HostCalls::rename>(1);
    writeSelection(u"Mounted Volume\\Mirta\\PLV.exe");
    EXPECT_EQ(configBytes(), "Mounted Volume\\Release\\QM.exe");
    EXPECT_EQ(filesBesideConfig(), 1u);
}

TEST_F(SelectionStoreTest, AFailedWriteKeepsTheOldChoice) {
    writeSelection(u"Mounted Volume\\Release\\QM.exe");
    kt7test::failCall<&platform::Win32Calls::fputwc>(1);
    writeSelection(u"Mounted Volume\\Mirta\\PLV.exe");
    EXPECT_EQ(configBytes(), "Mounted Volume\\Release\\QM.exe");
    // Four valid characters come before the bad one, so a writer that changed the file as it went
    // would leave "bad " there.
    writeSelection(u"bad \xD800 surrogate");  // has no UTF-8 form
    EXPECT_EQ(configBytes(), "Mounted Volume\\Release\\QM.exe");
}

TEST_F(SelectionStoreTest, AnyBytesInTheFileGiveTheCharactersBeforeTheFirstBadOne) {
    struct Case {
        std::string bytes;
        std::u16string selection;
    };
    // A zero byte is an ordinary character, so that row passes its length explicitly to keep the
    // literal from ending there. The literal with FF is split because the letters c and d would
    // otherwise be read as more hexadecimal digits.
    const Case cases[] = {
        {"", u""},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"ab\xFF"
         "cd",
         u"ab"},
        {"ab\xE2\x82", u"ab"},          // cut off in the middle of a character
        {"\xC0\xAF", u""},              // overlong form
        {"a\xED\xA0\x80", u"a"},        // encoded surrogate
        {"\xEF\xBB\xBFx", u"\uFEFFx"},  // nothing is skipped
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
    };
    for (const Case& c : cases) {
        putConfig(c.bytes);
        EXPECT_EQ(readSelection(), c.selection);
    }
}

TEST_F(SelectionStoreTest, AMissingFileGivesNothing) {
    EXPECT_EQ(readSelection(), u"");
}

TEST_F(SelectionStoreTest, AHugeFileIsReadOnlyAsFarAsTheLongestPath) {
    // Of these 4194304 bytes only the first 32767 characters are returned, without an error for
    // the rest.
    putConfig(std::string(4 * 1024 * 1024, 'a'));
    EXPECT_EQ(readSelection(), std::u16string(32767, u'a'));
}

// A read that fails (a bad block of the flash) ends the choice there, as the
// end of the file does: what came before it is the choice, and the file is
// left as it is. The stream reads 16 KiB at a time.
TEST_F(SelectionStoreTest, AFailingReadEndsTheChoiceWhereItFailedAndKeepsTheFile) {
    // In the second row the first read delivers 16384 of the 20000 bytes. The remaining 3616 would
    // need another read, which fails, so 16384 characters are the choice.
    const struct {
        const char* what;
        std::string bytes;
        int readsBefore;
        std::u16string selection;
    } cases[] = {
        {"the first read", "Mounted Volume\\Release\\QM.exe", 0, u""},
        {"a later read", std::string(20000, 'a'), 1, std::u16string(16 * 1024, u'a')},
    };
    for (const auto& c : cases) {
        putConfig(c.bytes);
        kt7test::failCall<&platform::HostCalls::read>(-1, EIO, c.readsBefore);
        EXPECT_EQ(readSelection(), c.selection) << c.what;
        // Lifted before configBytes, which has to read the file itself.
        kt7test::restoreSystemCalls();
        EXPECT_EQ(configBytes(), c.bytes) << c.what;
    }
}

TEST_F(SelectionStoreTest, AReadOnlyFileIsKeptAsItIs) {
    putConfig("Mounted Volume\\Release\\QM.exe");
    // On a POSIX host the mode of the target does not prevent a rename over it, so the store has
    // to respect the missing write permission itself. The checks below cover the content, the mode
    // and any leftover file.
    fs::permissions(configFile(), fs::perms::owner_read | fs::perms::group_read);
    writeSelection(u"Mounted Volume\\Mirta\\PLV.exe");
    EXPECT_EQ(configBytes(), "Mounted Volume\\Release\\QM.exe");
    EXPECT_EQ(fs::status(configFile()).permissions(), fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(filesBesideConfig(), 1u);
    EXPECT_EQ(readSelection(), u"Mounted Volume\\Release\\QM.exe");
}

TEST_F(SelectionStoreTest, TheSameChoiceAgainLeavesTheFileAlone) {
    writeSelection(u"Mounted Volume\\Mirta\\PLV.exe");
    const auto written = fs::last_write_time(configFile());
    struct stat before {};
    ASSERT_EQ(::stat(configFile().c_str(), &before), 0);
    writeSelection(u"Mounted Volume\\Mirta\\PLV.exe");
    struct stat after {};
    ASSERT_EQ(::stat(configFile().c_str(), &after), 0);
    // A replacement by rename would give the file another inode, and a rewrite in place would move
    // its modification time, so the two checks together rule out both.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::last_write_time(configFile()), written);
    // Shows that the write is skipped only for an equal choice, not for later ones in general.
    writeSelection(u"Mounted Volume\\Release\\QM.exe");
    EXPECT_EQ(configBytes(), "Mounted Volume\\Release\\QM.exe");
}

// The folder reads as an empty choice, and a write neither replaces it nor leaves a file beside
// it: the one item counted is the folder.
TEST_F(SelectionStoreTest, AFolderInItsPlaceIsNeitherReadNorReplaced) {
    fs::create_directory(configFile());
    EXPECT_EQ(readSelection(), u"");
    writeSelection(u"Mounted Volume\\Mirta\\PLV.exe");
    EXPECT_TRUE(fs::is_directory(configFile()));
    EXPECT_EQ(filesBesideConfig(), 1u);
}

}  // namespace
