// The platform's file and shell calls on a real device root.
#include "platform/text/crt.h"
// crt.h first: see its note on WEOF.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/device_root.h"
#include "platform/testing/testing.h"
#include "platform/win32.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;

// Checks path mapping, searches, deletion, copies, shortcuts, text streams and error texts against
// a temporary folder used as the device root. The tests place and inspect files through the host
// side of the root and make the call under test with device paths, so both views have to agree.
// The last error is read right after the failing call, before another call can replace it. For
// copies and shortcuts the host's rename is made to fail, to show that the old contents survive.
class PlatformFilesTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so each test constructs its own root.
    TempDeviceRoot root;
};

TEST_F(PlatformFilesTest, DevicePathsLieUnderTheRoot) {
    const std::string top = root.path();
    EXPECT_EQ(platform::hostPath(u"\\A\\B"), top + "/A/B");
    EXPECT_EQ(platform::hostPath(u"A\\B"), top + "/A/B");
    // Both kinds of slash separate, repeated ones count once and a trailing one is dropped.
    EXPECT_EQ(platform::hostPath(u"A/B\\\\C\\"), top + "/A/B/C");
    EXPECT_EQ(platform::hostPath(u"\\"), top);
    // The two leading ".." have nothing to remove and vanish, and "." is skipped, which leaves etc
    // and passwd.
    EXPECT_EQ(platform::hostPath(u"\\..\\..\\etc\\.\\passwd"), top + "/etc/passwd");  // never above the root
    EXPECT_EQ(platform::hostPath(u"\\A\\..\\B"), top + "/B");
    // Host names are UTF-8: the single unit U+00E9 becomes the two bytes C3 A9.
    EXPECT_EQ(platform::hostPath(u"\\\u00E9"), top + "/\xC3\xA9");
}

TEST_F(PlatformFilesTest, SplitPathFollowsTheBufferLimitsAndEmptiesEveryBufferOnError) {
    // Result 34 is the answer when a part does not fit its buffer; all four parts are then
    // expected empty, also those that would have fitted.
    struct Case {
        std::u16string path;
        int result;
        std::u16string drive, dir, name, ext;
    };
    // 1 + 253 + 1 = 255 units, which still fit with the terminator. The case that adds "d\" has a
    // folder part of 257 units and fails. The extension's dot counts too: a dot and 254 letters
    // fit, a dot and 255 do not.
    const std::u16string dir255 = u"\\" + std::u16string(253, u'd') + u"\\";
    const std::vector<Case> cases = {
        {u"C:\\dir\\f.txt", 0, u"C:", u"\\dir\\", u"f", u".txt"},
        {u"a.b\\c", 0, u"", u"a.b\\", u"c", u""},
        {u"x/y.tar.gz", 0, u"", u"x/", u"y.tar", u".gz"},
        {u".profile", 0, u"", u"", u"", u".profile"},
        {dir255 + u"f", 0, u"", dir255, u"f", u""},
        {dir255 + u"d\\f", 34, u"", u"", u"", u""},
        {std::u16string(256, u'n'), 34, u"", u"", u"", u""},
        {u"f." + std::u16string(254, u'e'), 0, u"", u"", u"f", u"." + std::u16string(254, u'e')},
        {u"f." + std::u16string(255, u'e'), 34, u"", u"", u"", u""},
    };
    for (const Case& c : cases) {
        // The "?" shows whether the call wrote to a buffer: a part expected to be empty fails the
        // test if its buffer was left alone.
        WCHAR drive[_MAX_DRIVE] = u"?", dir[_MAX_DIR] = u"?", name[_MAX_FNAME] = u"?", ext[_MAX_EXT] = u"?";
        EXPECT_EQ(
            _wsplitpath_s(c.path.c_str(), drive, _MAX_DRIVE, dir, _MAX_DIR, name, _MAX_FNAME, ext, _MAX_EXT),
            c.result);
        EXPECT_EQ(std::u16string(drive), c.drive);
        EXPECT_EQ(std::u16string(dir), c.dir);
        EXPECT_EQ(std::u16string(name), c.name);
        EXPECT_EQ(std::u16string(ext), c.ext);
    }
    WCHAR dir[_MAX_DIR] = u"?";
    // A null buffer with size 0 means that the part is not wanted. The null path is the error
    // here, and the one buffer given must still be emptied.
    EXPECT_EQ(_wsplitpath_s(nullptr, nullptr, 0, dir, _MAX_DIR, nullptr, 0, nullptr, 0), EINVAL);
    EXPECT_EQ(dir[0], u'\0');
    // A buffer with size 0 has no room even for a terminator, so the pair is refused although the
    // path is good.
    EXPECT_EQ(_wsplitpath_s(u"a\\b", nullptr, 0, dir, 0, nullptr, 0, nullptr, 0), EINVAL);
}

TEST_F(PlatformFilesTest, SearchesListFoldersAndExactNames) {
    root.write("Dir/file.txt", "12345");
    root.makeFolder("Dir/Sub");
    WIN32_FIND_DATAW data{};
    HANDLE search = FindFirstFileW(u"\\Dir\\*", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // FindFirstFileW already delivers the first entry along with the handle, so it is stored
    // before the loop asks for the next.
    std::vector<std::u16string> names{data.cFileName};
    std::vector<DWORD> attributes{data.dwFileAttributes};
    while (FindNextFileW(search, &data)) {
        names.push_back(data.cFileName);
        attributes.push_back(data.dwFileAttributes);
    }
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(search));
    // ".", "..", "file.txt" and "Sub". The last two may come in either order, so the loop below
    // checks attributes by name and not by position.
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[0], u".");
    EXPECT_EQ(names[1], u"..");
    for (std::size_t i = 2; i < names.size(); ++i) {
        EXPECT_EQ((attributes[i] & FILE_ATTRIBUTE_DIRECTORY) != 0, names[i] == u"Sub") << i;
    }

    // A name without a wildcard gives one entry, whose size is the 5 bytes of "12345", and then
    // the normal end of a search.
    search = FindFirstFileW(u"Dir/file.txt", &data);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), u"file.txt");
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(FindNextFileW(search, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    FindClose(search);

    // A missing name in an existing folder and a missing folder give different errors, so a caller
    // can tell them apart.
    EXPECT_EQ(FindFirstFileW(u"\\Dir\\missing", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(FindFirstFileW(u"\\Missing\\*", &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(FindClose(search));  // already closed
}

TEST_F(PlatformFilesTest, DeletionRefusesFoldersAndReadOnlyFiles) {
    root.write("Dir/file.txt", "x");
    root.write("Dir/locked.txt", "x");
    // On a POSIX host, removing a file depends on the folder's permissions and not on the file's,
    // so unlink alone would not refuse this one.
    fs::permissions(root.host("Dir/locked.txt"), fs::perms::owner_read);
    EXPECT_FALSE(DeleteFileW(u"\\Dir"));
    EXPECT_FALSE(DeleteFileW(u"\\Dir\\locked.txt"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Both files are still inside after the refused deletions, so the folder is not empty.
    EXPECT_FALSE(RemoveDirectoryW(u"\\Dir"));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_TRUE(DeleteFileW(u"\\Dir\\file.txt"));
    EXPECT_FALSE(DeleteFileW(u"\\Dir\\file.txt"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(CreateDirectoryW(u"\\Dir\\New", nullptr));
    EXPECT_FALSE(CreateDirectoryW(u"\\Dir\\New", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(RemoveDirectoryW(u"\\Dir\\New"));
}

TEST_F(PlatformFilesTest, CopiesReplaceWholeOrNotAtAll) {
    root.write("source.bin", std::string(200000, 's'));
    root.write("target.bin", "old");
    // TRUE forbids replacing an existing target; below, the same flag lets the copy to the new
    // name fresh.bin through.
    EXPECT_FALSE(CopyFileW(u"\\source.bin", u"\\target.bin", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    // The new contents take the target's name by a rename. With that step failing once, the target
    // must still hold "old".
    kt7test::failCall<&platform::HostCalls::rename>(1);
    EXPECT_FALSE(CopyFileW(u"\\source.bin", u"\\target.bin", FALSE));
    EXPECT_EQ(root.read("target.bin"), "old");
    EXPECT_TRUE(CopyFileW(u"\\source.bin", u"\\target.bin", FALSE));
    EXPECT_EQ(root.read("target.bin"), std::string(200000, 's'));
    EXPECT_TRUE(CopyFileW(u"\\source.bin", u"\\fresh.bin", TRUE));
    EXPECT_FALSE(CopyFileW(u"\\missing.bin", u"\\other.bin", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(CopyFileW(u"\\source.bin", u"\\NoFolder\\x.bin", FALSE));
    // source.bin, target.bin and fresh.bin make three; anything left behind by the failed copies
    // would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), {}), 3);  // no temporary file left
}

TEST_F(PlatformFilesTest, TheDesktopFolderIsMadeWithItsParents) {
    WCHAR path[MAX_PATH] = {};
    // With FALSE the folder is only looked up, so the call fails while it is missing; TRUE makes
    // it.
    EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, path, CSIDL_DESKTOPDIRECTORY, FALSE));
    ASSERT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_DESKTOPDIRECTORY, TRUE));
    // The caller gets a device path, not the host path of the temporary root.
    EXPECT_EQ(std::u16string(path), u"\\Windows\\Desktop");
    EXPECT_TRUE(fs::is_directory(root.host("Windows/Desktop")));
    // A folder that already exists counts as success.
    EXPECT_TRUE(SHGetSpecialFolderPath(nullptr, path, CSIDL_DESKTOPDIRECTORY, TRUE));
}

TEST_F(PlatformFilesTest, ADesktopBlockedByAFileFails) {
    // The file takes the name of the parent folder, so Desktop cannot be made beneath it.
    root.write("Windows", "a file where the folder should be");
    WCHAR path[MAX_PATH] = {};
    EXPECT_FALSE(SHGetSpecialFolderPath(nullptr, path, CSIDL_DESKTOPDIRECTORY, TRUE));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
}

TEST_F(PlatformFilesTest, ShortcutsHoldTheTargetLengthAndTarget) {
    root.makeFolder("D");
    std::u16string shortcut = u"\\D\\A.lnk";
    std::u16string target = u"\"Apps\\\u00E9t\u00E9.exe\"";
    ASSERT_TRUE(SHCreateShortcut(shortcut.data(), target.data()));
    // The number counts UTF-16 units, quotes included: 1 + 4 + 1 + 3 + 4 + 1 = 14. In UTF-8 the
    // same target takes 16 bytes, since each U+00E9 needs two.
    EXPECT_EQ(root.read("D/A.lnk"), "14#\"Apps\\\xC3\xA9t\xC3\xA9.exe\"");
    std::u16string other = u"\"x\"";
    // A shortcut is replaced by a rename as well, so a failure leaves the earlier one whole.
    kt7test::failCall<&platform::HostCalls::rename>(1);
    EXPECT_FALSE(SHCreateShortcut(shortcut.data(), other.data()));
    EXPECT_EQ(root.read("D/A.lnk"), "14#\"Apps\\\xC3\xA9t\xC3\xA9.exe\"");
    std::u16string missingFolder = u"\\Nowhere\\A.lnk";
    EXPECT_FALSE(SHCreateShortcut(missingFolder.data(), other.data()));
}

TEST_F(PlatformFilesTest, StreamsWriteUtf8AndStopReadingAtBadBytes) {
    crt::FILE* out = crt::fopen("\\text.txt", "w");
    ASSERT_NE(out, nullptr);
    // Units are written one at a time, so U+1F600 arrives as two surrogates that only together
    // give its four bytes. The four units become 1 + 3 + 4 = 8 bytes.
    for (const char16_t unit : std::u16string(u"a\u20AC\U0001F600")) EXPECT_NE(crt::fputwc(unit, out), WEOF);
    EXPECT_FALSE(root.exists("text.txt"));  // not in place before it is complete
    EXPECT_EQ(crt::fclose(out), 0);
    EXPECT_EQ(root.read("text.txt"), "a\xE2\x82\xAC\xF0\x9F\x98\x80");

    // FF never occurs in UTF-8. The "z" behind it would show up in the result if the reader
    // skipped the bad byte and went on.
    root.write("text.txt", "a\xE2\x82\xAC\xF0\x9F\x98\x80\xFFz");
    crt::FILE* in = crt::_wfopen(u"text.txt", u"r");
    ASSERT_NE(in, nullptr);
    std::u16string read;
    // The value stays a wint_t until it has been compared with WEOF and is narrowed only then.
    // U+1F600 comes back as two units.
    for (crt::wint_t c = crt::fgetwc(in); c != WEOF; c = crt::fgetwc(in)) read += static_cast<char16_t>(c);
    EXPECT_EQ(read, u"a\u20AC\U0001F600");
    // The end is lasting: another read does not go on to the "z".
    EXPECT_EQ(crt::fgetwc(in), WEOF);
    EXPECT_EQ(crt::fclose(in), 0);

    root.makeFolder("folder");
    EXPECT_EQ(crt::fopen("folder", "r"), nullptr);
    EXPECT_EQ(crt::fopen("folder", "w"), nullptr);
    EXPECT_EQ(crt::fopen("missing.txt", "r"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(PlatformFilesTest, NarrowNamesAreUtf8WithinTheByteLimit) {
    char buffer[8];
    // The count is in bytes and leaves out the terminator: 1 + 3 = 4.
    EXPECT_EQ(crt::wcstombs(buffer, u"a\u20AC", sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "a\xE2\x82\xAC");
    // Without a buffer the call only measures: three characters of 3 bytes.
    EXPECT_EQ(crt::wcstombs(nullptr, u"\u20AC\u20AC\u20AC", 0), 9u);
    std::fill(std::begin(buffer), std::end(buffer), 'x');
    // Two characters take 6 of the 8 bytes and a third would need 9, so it is left out whole.
    EXPECT_EQ(crt::wcstombs(buffer, u"\u20AC\u20AC\u20AC", sizeof buffer), 6u);  // whole characters only
    EXPECT_EQ(std::string(buffer, 6), "\xE2\x82\xAC\xE2\x82\xAC");
    // A low surrogate without its high one has no UTF-8 form, so the whole conversion fails.
    EXPECT_EQ(crt::wcstombs(buffer, u"a\xDC00", sizeof buffer), static_cast<std::size_t>(-1));
}

TEST_F(PlatformFilesTest, MessagesOfHostErrorsAreTheHostsText) {
    EXPECT_FALSE(DeleteFileW(u"\\missing"));
    WCHAR text[256] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        GetLastError(), 0, text, 256, nullptr);
    // Building the string from the returned length checks that length as well as the text.
    EXPECT_EQ(std::u16string(text, length), u"No such file or directory");
    ASSERT_GT(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_NO_MORE_FILES, 0, text, 256, nullptr),
              0u);
    EXPECT_EQ(std::u16string(text), u"There are no more files.");
    // Four units cannot hold the 24 characters of the message; the call fails and does not cut the
    // text short.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_NO_MORE_FILES, 0, text, 4, nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
