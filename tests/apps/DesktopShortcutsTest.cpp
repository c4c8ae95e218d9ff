/*
 * Creates and removes desktop shortcuts in a temporary device root and reads the resulting files
 * back. createShortcuts works through the entries in order, leaves an existing shortcut as it is
 * and raises at the first refusal, so later entries are not reached. removeLegacyShortcut deletes
 * one fixed name and does not raise when that file is missing or cannot be deleted. Failures come
 * either from an injected platform error or from what the test puts in the shortcut's place.
 */
#include "apps/DesktopShortcuts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/testing/testing.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

namespace fs = std::filesystem;

// The device path of the folder that the fixture creates as Windows/Desktop under its root.
const std::u16string desktop = u"\\Windows\\Desktop";

class DesktopShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override { root.makeFolder("Windows/Desktop"); }

    TempDeviceRoot root;
    const AppEntry valmore{u"VALMORE", u"Mounted Volume\\Release\\QM.exe", true, nullptr, nullptr};
    const AppEntry mirta{u"MIRTA", u"Mounted Volume\\Mirta\\PLV.exe", true, nullptr, nullptr};
};

// These functions only build strings, so no fixture is needed. The extension is appended, not
// substituted: VALMORE.Q.M becomes VALMORE.Q.M.lnk.
TEST(DesktopShortcutNames, AreTheNameWithLnkBesideTheDesktopAndQuotedTargets) {
    EXPECT_EQ(shortcutPath(u"\\Windows\\Desktop", u"VALMORE"), u"\\Windows\\Desktop\\VALMORE.lnk");
    EXPECT_EQ(shortcutPath(u"\\Windows\\Desktop", u"VALMORE.Q.M"), u"\\Windows\\Desktop\\VALMORE.Q.M.lnk");
    EXPECT_EQ(quoted(u"Mounted Volume\\Release\\QM.exe"), u"\"Mounted Volume\\Release\\QM.exe\"");
    EXPECT_EQ(quoted(u""), u"\"\"");
}

TEST_F(DesktopShortcutsTest, AnEmptyDesktopGetsOneShortcutPerApplication) {
    createShortcuts(desktop, {valmore, mirta});
    // The number before # is the length of the target with its quotes: the path has 29 characters,
    // and two quotes make 31. MIRTA's path has 28, giving 30.
    EXPECT_EQ(root.read("Windows/Desktop/VALMORE.lnk"), "31#\"Mounted Volume\\Release\\QM.exe\"");
    EXPECT_EQ(root.read("Windows/Desktop/MIRTA.lnk"), "30#\"Mounted Volume\\Mirta\\PLV.exe\"");
    // Counting the folder's entries shows that nothing besides the two shortcuts was left there.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.host("Windows/Desktop")), {}), 2);
}

TEST_F(DesktopShortcutsTest, AnExistingShortcutIsNeverTouched) {
    root.write("Windows/Desktop/VALMORE.lnk", "7#\"other\"");
    // Any call to the platform for VALMORE would now fail and raise.
    kt7test::failCall<&platform::Win32Calls::SHCreateShortcut>(1);
    EXPECT_NO_THROW(createShortcuts(desktop, {valmore}));
    EXPECT_EQ(root.read("Windows/Desktop/VALMORE.lnk"), "7#\"other\"");
    // MIRTA has no shortcut yet, so the next call does reach the platform and needs it working
    // again.
    kt7test::restoreSystemCalls();
    createShortcuts(desktop, {valmore, mirta});
    EXPECT_EQ(root.read("Windows/Desktop/VALMORE.lnk"), "7#\"other\"");
    EXPECT_TRUE(root.exists("Windows/Desktop/MIRTA.lnk"));
}

TEST_F(DesktopShortcutsTest, ARefusedShortcutRaisesAndStops) {
    // Just one call is set to fail, so a loop that went on after the refusal would leave MIRTA.lnk
    // behind.
    kt7test::failCall<&platform::Win32Calls::SHCreateShortcut>(1);
    try {
        createShortcuts(desktop, {valmore, mirta});
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Can't create shortcut");
    }
    EXPECT_FALSE(root.exists("Windows/Desktop/VALMORE.lnk"));
    EXPECT_FALSE(root.exists("Windows/Desktop/MIRTA.lnk"));  // not tried after the refusal
}

// A folder with the shortcut's name does not count as an existing shortcut. It raises, stays in
// place, and ends the run before MIRTA.
TEST_F(DesktopShortcutsTest, AFolderInTheShortcutsPlaceIsRefused) {
    root.makeFolder("Windows/Desktop/VALMORE.lnk");
    EXPECT_THROW(createShortcuts(desktop, {valmore, mirta}), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(root.host("Windows/Desktop/VALMORE.lnk")));
    EXPECT_FALSE(root.exists("Windows/Desktop/MIRTA.lnk"));
}

TEST_F(DesktopShortcutsTest, TheLegacyShortcutIsRemovedAndNothingElse) {
    // The two names differ only in the .Q.M part, so a removal that matched loosely would take the
    // current shortcut too.
    root.write("Windows/Desktop/VALMORE.Q.M.lnk", "old");
    root.write("Windows/Desktop/VALMORE.lnk", "mine");
    removeLegacyShortcut(desktop);
    EXPECT_FALSE(root.exists("Windows/Desktop/VALMORE.Q.M.lnk"));
    EXPECT_EQ(root.read("Windows/Desktop/VALMORE.lnk"), "mine");
    EXPECT_NO_THROW(removeLegacyShortcut(desktop));  // nothing left to remove
}

TEST_F(DesktopShortcutsTest, ALegacyShortcutThatCannotBeDeletedStaysWithOneLine) {
    root.write("Windows/Desktop/VALMORE.Q.M.lnk", "old");
    // Without write permission the file counts as read-only, and its deletion is refused.
    fs::permissions(root.host("Windows/Desktop/VALMORE.Q.M.lnk"), fs::perms::owner_read);
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(removeLegacyShortcut(desktop));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(root.exists("Windows/Desktop/VALMORE.Q.M.lnk"));
    // Looks only for the file's name in the message, so the rest of the wording may change.
    EXPECT_NE(log.find("VALMORE.Q.M.lnk"), std::string::npos) << log;
}

}  // namespace
