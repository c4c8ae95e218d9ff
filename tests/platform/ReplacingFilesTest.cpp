// Files that the platform replaces (copies, shortcuts, text streams written
// with "w"): what the replacement is given, what it leaves behind, and what
// it leaves alone.
#include "platform/text/crt.h"
// crt.h first: see its note on WEOF.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "platform/win32.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;

// Runs the three writers on real files in a temporary device root and judges them from the host
// side, by mode, inode, bytes and the names in the folder. A changed inode shows that a new file
// took the old one's place, an unchanged one that the file was left alone. Where the system has to
// misbehave, as with a failing rename or a write that takes nothing, a test replaces that host
// call before it runs the writer.
mode_t modeOf(const std::string& hostPath) {
    struct stat status {};
    EXPECT_EQ(::lstat(hostPath.c_str(), &status), 0) << hostPath;
    return status.st_mode & 07777;
}

ino_t inodeOf(const std::string& hostPath) {
    struct stat status {};
    EXPECT_EQ(::lstat(hostPath.c_str(), &status), 0) << hostPath;
    return status.st_ino;
}

// umask() tells the mask only by setting a new one, so it is 0 for a moment and then put back. It
// belongs to the whole process: a file made by another thread in between would escape it.
mode_t processUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The result rests on opening and closing alone; what fputwc returns is ignored. The text gets its
// name at fclose, so a failure to put the file in place shows there.
bool writeStream(const char* devicePath, const std::u16string& text) {
    crt::FILE* out = crt::fopen(devicePath, "w");
    if (out == nullptr) return false;
    for (const char16_t unit : text) crt::fputwc(unit, out);
    return crt::fclose(out) == 0;
}

// By value, since SHCreateShortcut is given writable pointers: they point into this call's own
// strings, not into literals.
bool makeShortcut(std::u16string shortcut, std::u16string target) {
    return SHCreateShortcut(shortcut.data(), target.data()) != FALSE;
}

// A file system without unnamed files, as an old kernel has: O_TMPFILE is
// refused as such a kernel refuses it, every other open is made.
void withoutUnnamedFiles() {
    kt7test::replaceCall<&platform::HostCalls::open>([](const char* path, int flags, mode_t mode) {
        // O_TMPFILE contains the bit of O_DIRECTORY, so the whole value is compared; testing for
        // any common bit would refuse plain opens of folders too.
        if ((flags & O_TMPFILE) == O_TMPFILE) {
            errno = EOPNOTSUPP;
            return -1;
        }
        return kt7test::realCall<&platform::HostCalls::open>()(path, flags, mode);
    });
}

class ReplacingFilesTest : public ::testing::Test {
protected:
    TempDeviceRoot root;
};

TEST_F(ReplacingFilesTest, ACopyKeepsNoSetUserIdSetGroupIdOrStickyBit) {
    for (const mode_t sourceMode : {04755, 02755, 01755, 07777}) {
        SCOPED_TRACE(sourceMode);
        root.write("Shared/tool", "program");
        ASSERT_EQ(::chmod(root.host("Shared/tool").c_str(), sourceMode), 0);
        ASSERT_EQ(modeOf(root.host("Shared/tool")), sourceMode);  // the host keeps what the test set
        ::unlink(root.host("App/tool").c_str());
        root.makeFolder("App");
        ASSERT_TRUE(CopyFileW(u"\\Shared\\tool", u"\\App\\tool", FALSE));
        // With a umask of 022 each of the four modes ends as 0755: 04755 loses its top digit and
        // nothing more, 07777 becomes 0777 and then 0755. The owner's 0600 is added last, so no
        // umask can take it away.
        EXPECT_EQ(modeOf(root.host("App/tool")), (sourceMode & 0777 & ~processUmask()) | 0600);
    }
}

TEST_F(ReplacingFilesTest, AReplacementIsAlwaysReadableAndWritableByItsOwner) {
    root.makeFolder("D");
    // A shortcut takes its permissions from the file it replaces, without the umask: 0044 becomes
    // 0644 and 0400 becomes 0600. Unlike a copy or a stream, it also replaces a file its owner may
    // not write.
    for (const mode_t oldMode : {0000, 0200, 0044, 0400}) {
        SCOPED_TRACE(oldMode);
        root.write("D/A.lnk", "an old shortcut");
        ::chmod(root.host("D/A.lnk").c_str(), oldMode);
        ASSERT_TRUE(makeShortcut(u"\\D\\A.lnk", u"\"x\""));
        EXPECT_EQ(root.read("D/A.lnk"), "3#\"x\"");
        EXPECT_EQ(modeOf(root.host("D/A.lnk")), (oldMode & 0777) | 0600);
    }
    for (const mode_t sourceMode : {0000, 0444, 0555}) {
        SCOPED_TRACE(sourceMode);
        root.write("Shared/lib", "library");
        ::chmod(root.host("Shared/lib").c_str(), sourceMode);
        ::unlink(root.host("D/lib").c_str());
        ASSERT_TRUE(CopyFileW(u"\\Shared\\lib", u"\\D\\lib", FALSE));
        EXPECT_EQ(modeOf(root.host("D/lib")) & 0600, 0600u);
    }
}

TEST_F(ReplacingFilesTest, NoFileHasANameBeforeItsContentIsComplete) {
    root.makeFolder("D");
    crt::FILE* out = crt::fopen("\\D\\text.txt", "w");
    ASSERT_NE(out, nullptr);
    for (const char16_t unit : std::u16string(20000, u'a')) ASSERT_NE(crt::fputwc(unit, out), WEOF);
    // The name in the message is read only when the check fails, that is when the set has an
    // element; begin() of an empty set must not be dereferenced.
    EXPECT_TRUE(namesIn(root.host("D")).empty()) << *namesIn(root.host("D")).begin();
    EXPECT_EQ(crt::fclose(out), 0);
    EXPECT_EQ(namesIn(root.host("D")), std::set<std::string>{"text.txt"});
    EXPECT_EQ(root.read("D/text.txt"), std::string(20000, 'a'));
}

TEST_F(ReplacingFilesTest, WithoutUnnamedFilesTheTemporaryNameIsHeldUntilTheFileIsInPlace) {
    root.makeFolder("D");
    withoutUnnamedFiles();
    crt::FILE* out = crt::fopen("\\D\\text.txt", "w");
    ASSERT_NE(out, nullptr);
    for (const char16_t unit : std::u16string(u"complete")) ASSERT_NE(crt::fputwc(unit, out), WEOF);
    const std::set<std::string> during = namesIn(root.host("D"));
    ASSERT_EQ(during.size(), 1u);
    const std::string temporary = *during.begin();
    // rfind from position 0 can match nowhere but at the start, so this is a prefix test: in
    // process 4321 the name begins with .kt7-4321-.
    EXPECT_EQ(temporary.rfind(".kt7-" + std::to_string(::getpid()) + "-", 0), 0u) << temporary;
    // Another write in the same folder does not take it for a stale one.
    ASSERT_TRUE(writeStream("\\D\\other.txt", u"other"));
    EXPECT_TRUE(root.exists("D/" + temporary));
    EXPECT_EQ(crt::fclose(out), 0);
    EXPECT_EQ(namesIn(root.host("D")), (std::set<std::string>{"text.txt", "other.txt"}));
    EXPECT_EQ(root.read("D/text.txt"), "complete");

    // The temporary holds the new text when the rename fails; the writer must then remove it,
    // report the failure and leave the old text.
    kt7test::failCall<&platform::HostCalls::rename>(1);
    EXPECT_FALSE(writeStream("\\D\\text.txt", u"new"));
    EXPECT_EQ(namesIn(root.host("D")), (std::set<std::string>{"text.txt", "other.txt"}));
    EXPECT_EQ(root.read("D/text.txt"), "complete");
}

TEST_F(ReplacingFilesTest, StaleTemporaryFilesOfTheLoaderGoWhenItNextWritesThere) {
    root.write("Outside/kept", "not the loader's");
    root.write("Other/.kt7-77-0.tmp", "stale, in a folder the loader does not write to");
    // Each name but config.txt misses the pattern .kt7-number-number.tmp in one place: a further
    // suffix, a letter for a number, no leading dot, no ending, an empty number, a capital prefix.
    // A looser match would delete files that are not the loader's.
    const std::vector<std::string> kept = {
        ".kt7-12-3.tmp.bak", ".kt7-x-3.tmp", "kt7-12-3.tmp",  ".kt7-12-3",
        ".kt7--3.tmp",       ".kt7-12-.tmp", ".KT7-12-3.tmp", "config.txt",
    };
    const std::vector<std::string> stale = {".kt7-12-3.tmp", ".kt7-4000000-0.tmp"};
    for (const std::string& name : kept) root.write("D/" + name, "x");
    for (const std::string& name : stale) root.write("D/" + name, "half a file");
    // A folder and a symbolic link may bear a matching name; both stay, as does the file the link
    // points to.
    root.makeFolder("D/.kt7-5-6.tmp");
    fs::create_symlink(root.host("Outside/kept"), root.host("D/.kt7-7-8.tmp"));
    // One that a running writer still holds is not stale.
    root.write("D/.kt7-9-9.tmp", "being written");
    // A flock belongs to the open file, not to the process, so it holds off the loader's code even
    // though that runs in this same process. Closing the descriptor gives it up.
    const int held = ::open(root.host("D/.kt7-9-9.tmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_TRUE(writeStream("\\D\\config.txt", u"choice"));

    std::set<std::string> expected(kept.begin(), kept.end());
    expected.insert({".kt7-5-6.tmp", ".kt7-7-8.tmp", ".kt7-9-9.tmp"});
    EXPECT_EQ(namesIn(root.host("D")), expected);
    EXPECT_EQ(root.read("Outside/kept"), "not the loader's");
    EXPECT_TRUE(root.exists("Other/.kt7-77-0.tmp"));
    ::close(held);

    // Also a write that finds nothing to change clears them.
    root.write("D/.kt7-12-3.tmp", "left by a kill");
    ASSERT_TRUE(writeStream("\\D\\config.txt", u"choice"));
    EXPECT_FALSE(root.exists("D/.kt7-12-3.tmp"));
    EXPECT_FALSE(root.exists("D/.kt7-9-9.tmp"));  // no longer held
}

TEST_F(ReplacingFilesTest, AFileThatAlreadyHoldsTheBytesIsLeftAlone) {
    root.write("Shared/lib", "library");
    // The target must match in mode as well as in bytes, so it gets below what a copy would give
    // it, the source's mode less the umask; a difference there alone would cause a replacement.
    root.write("App/lib", "library");
    ::chmod(root.host("Shared/lib").c_str(), 0755);
    ::chmod(root.host("App/lib").c_str(), 0755 & ~processUmask());
    root.write("D/A.lnk", "3#\"x\"");
    root.write("D/config.txt", "choice");
    const std::vector<std::string> files = {"App/lib", "D/A.lnk", "D/config.txt"};
    std::vector<ino_t> inodes;
    for (const std::string& file : files) inodes.push_back(inodeOf(root.host(file)));

    EXPECT_TRUE(CopyFileW(u"\\Shared\\lib", u"\\App\\lib", FALSE));
    EXPECT_TRUE(makeShortcut(u"\\D\\A.lnk", u"\"x\""));
    EXPECT_TRUE(writeStream("\\D\\config.txt", u"choice"));
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(inodeOf(root.host(files[i])), inodes[i]) << files[i];
    EXPECT_EQ(namesIn(root.host("D")), (std::set<std::string>{"A.lnk", "config.txt"}));

    // Without replacing, an existing file is refused whatever it holds.
    EXPECT_FALSE(CopyFileW(u"\\Shared\\lib", u"\\App\\lib", TRUE));
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
}

TEST_F(ReplacingFilesTest, AnyDifferenceReplacesTheFileWhole) {
    struct Case {
        std::string old;
        mode_t oldMode;
    };
    const std::string content(100000, 'c');
    std::string sameSizeOtherByte = content;
    // Far inside and with the size unchanged, so comparing sizes or just the beginning would take
    // the files for equal.
    sameSizeOtherByte[70000] = 'd';
    const std::vector<Case> cases = {
        {sameSizeOtherByte, 0755}, {content.substr(0, 99999), 0755}, {content + "c", 0755}, {"", 0755},
        {content, 0644},  // the same bytes without the permission to run
    };
    root.write("Shared/tool", content);
    ::chmod(root.host("Shared/tool").c_str(), 0755);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.old.size());
        root.write("App/tool", c.old);
        ::chmod(root.host("App/tool").c_str(), c.oldMode);
        // The old file holds its inode until the new one takes its place, so the two numbers
        // cannot coincide.
        const ino_t before = inodeOf(root.host("App/tool"));
        ASSERT_TRUE(CopyFileW(u"\\Shared\\tool", u"\\App\\tool", FALSE));
        EXPECT_EQ(root.read("App/tool"), content);
        // The mode comes from the source, not from the file replaced: under a umask of 022 the
        // 0644 of the last case turns into 0755.
        EXPECT_EQ(modeOf(root.host("App/tool")), 0755 & ~processUmask());
        EXPECT_NE(inodeOf(root.host("App/tool")), before);  // a new file took its place
    }
    // One unit fewer, one more, one in another case, and none at all: an empty stream has to leave
    // an empty file, not the old text.
    for (const std::u16string text : {u"choic", u"choicee", u"chOice", u""}) {
        root.write("D/config.txt", "choice");
        ASSERT_TRUE(writeStream("\\D\\config.txt", text));
        std::string expected(text.begin(), text.end());
        EXPECT_EQ(root.read("D/config.txt"), expected);
    }
    EXPECT_EQ(namesIn(root.host("D")), std::set<std::string>{"config.txt"});
}

TEST_F(ReplacingFilesTest, AReadOnlyFileIsRefusedEvenWhenItHoldsTheSameBytes) {
    root.write("Shared/lib", "library");
    root.write("App/lib", "library");
    root.write("D/config.txt", "choice");
    ::chmod(root.host("App/lib").c_str(), 0444);
    ::chmod(root.host("D/config.txt").c_str(), 0444);
    EXPECT_FALSE(CopyFileW(u"\\Shared\\lib", u"\\App\\lib", FALSE));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // A stream is refused when it is opened, before any text is given, so the bytes it would have
    // written cannot matter.
    EXPECT_EQ(crt::fopen("\\D\\config.txt", "w"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(crt::fopen("\\D\\config.txt", "wb"), nullptr);
    EXPECT_EQ(root.read("D/config.txt"), "choice");
    EXPECT_EQ(modeOf(root.host("D/config.txt")), 0444u);
}

// A write that takes nothing, which a file system in user space may give,
// is a full disk: each writer stops there instead of asking again for ever,
// and leaves the old file and no temporary behind, named or not.
TEST_F(ReplacingFilesTest, AWriteThatTakesNothingFailsAsAFullDisk) {
    struct Writer {
        const char* name;
        std::function<bool()> write;
        std::string target;
    };
    root.write("Shared/lib", "new library");
    root.write("D/lib", "old library");
    root.write("D/A.lnk", "3#\"x\"");
    root.write("D/config.txt", "choice");
    // Each writer brings something other than what its target holds; a file that already held the
    // same bytes would be left alone, and that is no failure.
    const std::vector<Writer> writers = {
        {"copy", [] { return CopyFileW(u"\\Shared\\lib", u"\\D\\lib", FALSE) != FALSE; }, "D/lib"},
        {"shortcut", [] { return makeShortcut(u"\\D\\A.lnk", u"\"y\""); }, "D/A.lnk"},
        {"stream", [] { return writeStream("\\D\\config.txt", u"other"); }, "D/config.txt"},
    };
    for (const bool unnamed : {true, false}) {
        for (const Writer& writer : writers) {
            SCOPED_TRACE(std::string(writer.name) + (unnamed ? ", unnamed" : ", named"));
            const std::string before = root.read(writer.target);
            // Set again in each round, because restoreSystemCalls below takes away this
            // replacement together with the answers to write.
            if (!unnamed) withoutUnnamedFiles();
            // Many times over, not for ever: a writer that asked again would
            // get through once they are used up, and fail instead of hanging.
            kt7test::answerCall<&platform::HostCalls::write>(0, 1000);
            EXPECT_FALSE(writer.write());
            EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
            // The error is read before this, and the real calls are back before the files are
            // examined and the next writer starts.
            kt7test::restoreSystemCalls();
            EXPECT_EQ(root.read(writer.target), before);
            EXPECT_EQ(namesIn(root.host("D")), (std::set<std::string>{"lib", "A.lnk", "config.txt"}));
        }
    }
}

}  // namespace
