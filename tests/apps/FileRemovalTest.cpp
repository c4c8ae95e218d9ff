/*
 * Exercises collectFiles and removePath on real files below a temporary device root. A removal
 * lists the files first, deletes them in listing order and only then removes folders, so the point
 * at which it fails decides what is left; the tests refuse a deletion, a folder removal, a listing
 * or an open and check the remains. Others cover links, dot components and odd spellings of a
 * path. Loops call makeTree again in each round to put back what the previous round removed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "apps/Paths.h"
#include "platform/files/device_root.h"
#include "platform/testing/testing.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;

class FileRemovalTest : public ::testing::Test {
protected:
    // The tree \A with \A\x, \A\B\y and the empty folder \A\C.
    void makeTree() {
        // Can be called again over a tree that is partly gone, which the looping tests rely on.
        root.write("A/x", "x");
        root.write("A/B/y", "y");
        root.makeFolder("A/C");
    }
    // Device path of a file in the tree -> its place relative to the root.
    static std::string relative(const std::u16string& devicePath) {
        // Expects a path that starts with a separator, since the first character is dropped:
        // \A\B\y becomes A/B/y. The narrowing cast is enough for the ASCII names used here.
        std::string result;
        for (const char16_t unit : devicePath.substr(1))
            result += unit == u'\\' ? '/' : static_cast<char>(unit);
        return result;
    }
    // Takes away the write bit for owner, group and others. On a POSIX host a file's own mode does
    // not prevent its unlinking, so the refusal the tests expect has to come from the platform
    // layer treating such a file as read-only.
    void makeReadOnly(const std::string& file) {
        fs::permissions(root.host(file),
                        fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }

    TempDeviceRoot root;
};

TEST_F(FileRemovalTest, CollectsTheTreesFilesInPreOrder) {
    makeTree();
    std::vector<std::u16string> files;
    // The empty folder \A\C adds nothing to the list, hence two files for three items in the tree.
    collectFiles(u"\\A", files);
    // Whatever the listing order, each file appears once with its full path.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE((files == std::vector<std::u16string>{u"\\A\\x", u"\\A\\B\\y"}) ||
                (files == std::vector<std::u16string>{u"\\A\\B\\y", u"\\A\\x"}));
    std::vector<std::u16string> withSeparator;
    // A trailing separator on the folder must not show up as a doubled backslash in the collected
    // paths.
    collectFiles(u"\\A\\", withSeparator);
    EXPECT_EQ(withSeparator, files);
    std::vector<std::u16string> none;
    // An empty path and a missing folder both give no files, without an error.
    collectFiles(u"", none);
    collectFiles(u"\\Missing", none);
    EXPECT_TRUE(none.empty());
}

TEST_F(FileRemovalTest, RemovesAWholeTree) {
    makeTree();
    // A folder can be removed only once it is empty, so this also proves that \A\B and the empty
    // \A\C went before \A.
    EXPECT_TRUE(removePath(u"\\A"));
    EXPECT_FALSE(root.exists("A"));
}

TEST_F(FileRemovalTest, ARefusedDeletionStopsBeforeAnyFolderIsRemoved) {
    makeTree();
    // The host decides the order of a listing, so it is read first and each position in it is then
    // refused in turn.
    std::vector<std::u16string> listed;
    collectFiles(u"\\A", listed);
    ASSERT_EQ(listed.size(), 2u);
    for (std::size_t refused = 0; refused < listed.size(); ++refused) {
        SCOPED_TRACE(refused);
        makeTree();
        makeReadOnly(relative(listed[refused]));
        EXPECT_FALSE(removePath(u"\\A"));
        // Files go in listing order until the refused one; no folder goes.
        for (std::size_t i = 0; i < listed.size(); ++i) {
            // With refused = 1 the file at index 0 is gone and the one at index 1 remains; with
            // refused = 0 both remain.
            EXPECT_EQ(root.exists(relative(listed[i])), i >= refused) << relative(listed[i]);
        }
        EXPECT_TRUE(root.exists("A/B"));
        EXPECT_TRUE(root.exists("A/C"));
        // Otherwise this file would still be read-only in the next round and stop the removal
        // earlier than that round expects.
        fs::permissions(root.host(relative(listed[refused])), fs::perms::owner_write, fs::perm_options::add);
    }
}

TEST_F(FileRemovalTest, AFailingFolderRemovalAnswersFalse) {
    makeTree();
    // Files are deleted before folders, so a refused folder removal comes too late to save them: x
    // and y are gone while A stays.
    kt7test::failCall<&platform::HostCalls::rmdir>(1);
    EXPECT_FALSE(removePath(u"\\A"));
    EXPECT_FALSE(root.exists("A/x"));
    EXPECT_FALSE(root.exists("A/B/y"));
    EXPECT_TRUE(root.exists("A"));
}

// A folder that cannot be listed (a broken directory block; the tests run as
// root, whom no mode keeps out) is not removed, nor is anything the listing
// did not reach: the files listed before the failure go, the rest stays.
TEST_F(FileRemovalTest, AFolderThatCannotBeListedStaysWithWhatItHolds) {
    // Each row gives the number of folder listings that succeed before they start to fail, and
    // what must then be left.
    const struct {
        const char* what;
        int listingsBefore;
        std::vector<std::string> kept;
    } cases[] = {
        {"the tree's own folder", 0, {"A/x", "A/B/y", "A/C"}},
        {"a folder inside it", 1, {"A/B/y", "A/C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeTree();
        // The failure lasts until it is restored, so it does not matter whether B or C is listed
        // first. In the second row A itself is listed and A/x is deleted, while neither folder
        // inside it can be opened.
        kt7test::failCall<&platform::HostCalls::opendir>(-1, EIO, c.listingsBefore);
        EXPECT_FALSE(removePath(u"\\A"));
        kt7test::restoreSystemCalls();
        for (const std::string file : {"A/x", "A/B/y", "A/C"}) {
            const bool expectedKept = std::find(c.kept.begin(), c.kept.end(), file) != c.kept.end();
            EXPECT_EQ(root.exists(file), expectedKept) << file;
        }
        EXPECT_TRUE(root.exists("A"));
    }
}

TEST_F(FileRemovalTest, RemovesExactlyTheFileNamed) {
    struct Case {
        std::u16string path;
        bool answer;
        std::vector<std::string> gone;
    };
    // A file that is already missing counts as removed, so the answer is true with nothing gone.
    // An empty path, or one made only of separators, names nothing and answers false. A trailing
    // separator, forward slashes and a missing leading separator still lead to the file.
    const std::vector<Case> cases = {
        {u"\\A\\x", true, {"A/x"}},  {u"\\A\\x\\", true, {"A/x"}}, {u"A/B/y", true, {"A/B/y"}},
        {u"\\A\\missing", true, {}}, {u"\\\\/", false, {}},        {u"", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
        makeTree();
        EXPECT_EQ(removePath(c.path), c.answer);
        for (const std::string file : {"A/x", "A/B/y"}) {
            const bool expectedGone = std::find(c.gone.begin(), c.gone.end(), file) != c.gone.end();
            EXPECT_EQ(root.exists(file), !expectedGone) << file;
        }
        EXPECT_TRUE(root.exists("A/C"));
    }
}

TEST_F(FileRemovalTest, LinksInTheTreeGoAndWhatTheyPointToStays) {
    makeTree();
    root.write("Outside/keep", "k");
    root.write("Outside/Deeper/keep", "k");
    // The links sit at two depths and point to a folder, a file and nothing at all.
    fs::create_directory_symlink(root.host("Outside"), root.host("A/toFolder"));
    fs::create_directory_symlink(root.host("Outside"), root.host("A/B/toFolder"));
    fs::create_symlink(root.host("Outside/keep"), root.host("A/toFile"));
    fs::create_symlink(root.host("Nowhere"), root.host("A/C/dangling"));
    // A can disappear only if the links themselves are deleted, including the dangling one, whose
    // target cannot be opened.
    EXPECT_TRUE(removePath(u"\\A"));
    EXPECT_FALSE(root.exists("A"));
    EXPECT_EQ(root.read("Outside/keep"), "k");
    EXPECT_EQ(root.read("Outside/Deeper/keep"), "k");
}

// The trailing separator matters because POSIX resolves a link written that way to the folder
// behind it. The answer is left unchecked; what counts is that the target and its content stay.
TEST_F(FileRemovalTest, ANamedLinkToAFolderIsNotFollowed) {
    root.write("Outside/keep", "k");
    fs::create_directory_symlink(root.host("Outside"), root.host("Link"));
    for (const std::u16string path : {u"\\Link", u"\\Link\\"}) {
        removePath(path);
        EXPECT_EQ(root.read("Outside/keep"), "k");
        EXPECT_TRUE(root.exists("Outside"));
    }
}

TEST_F(FileRemovalTest, DotComponentsNeverReachAboveTheNamedFolder) {
    // Both separators and both dot forms appear, in the middle and at the end. Even \A\C\..\B is
    // refused, although it resolves to a folder inside A.
    for (const std::u16string path : {u"\\A\\B\\..", u"\\A\\B\\..\\", u"\\A\\B\\..\\..\\A", u"\\A\\C\\..\\B",
                                      u"\\A\\.", u"A\\B\\.\\..", u"\\A\\B/.."}) {
        SCOPED_TRACE(std::string(path.begin(), path.end()));
        makeTree();
        EXPECT_FALSE(removePath(path));
        EXPECT_TRUE(root.exists("A/x"));
        EXPECT_TRUE(root.exists("A/B/y"));
        EXPECT_TRUE(root.exists("A/C"));
    }
    // Names that merely begin with dots are names.
    root.write("A/.../z", "z");
    root.write("A/..x", "z");
    EXPECT_TRUE(removePath(u"\\A\\..."));
    EXPECT_TRUE(removePath(u"\\A\\..x"));
    EXPECT_FALSE(root.exists("A/..."));
    EXPECT_FALSE(root.exists("A/..x"));
    EXPECT_TRUE(root.exists("A/x"));
}

TEST_F(FileRemovalTest, AnUnreadableFileIsAFailureAndStays) {
    makeTree();
    // The file is present, so this must not be taken for the missing file that answers true.
    kt7test::failCall<&platform::HostCalls::open>(1, EACCES);
    EXPECT_FALSE(removePath(u"\\A\\x"));
    EXPECT_TRUE(root.exists("A/x"));
}

}  // namespace
