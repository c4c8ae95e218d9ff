/*
 * Runs candidate entries through keepInstalledApps against a temporary device root, then hands the
 * resulting catalogue to validateSelection or searches one with findEntry. The parameterised test
 * covers combinations of installed programs and stored paths; the plain tests cover an empty
 * result, unreadable executables, a catalogue that already holds entries, and duplicate paths. The
 * order of entries matters throughout, since the first one is the fallback selection.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "apps/AppCatalogue.h"
#include "apps/ExitApplicationException.h"
#include "platform/testing/testing.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

namespace {

// These have no leading backslash. The tests create the same files with forward slashes, relative
// to the device root.
const std::u16string valmorePath = u"Mounted Volume\\Release\\QM.exe";
const std::u16string mirtaPath = u"Mounted Volume\\Mirta\\PLV.exe";

// The built-in entries without their pictures, which need a GL context.
AppCatalogue candidates() {
    return {AppEntry(u"VALMORE", valmorePath, true, nullptr, nullptr),
            AppEntry(u"MIRTA", mirtaPath, true, nullptr, nullptr)};
}

// Keeps the catalogue's order, so one comparison checks both which entries are there and how they
// are arranged.
std::vector<std::u16string> names(const AppCatalogue& catalogue) {
    std::vector<std::u16string> result;
    for (const AppEntry& entry : catalogue) result.push_back(entry.name);
    return result;
}

// One row: which executables exist and what was stored, then the entry names and the selection
// expected from them.
struct SelectionCase {
    const char* description;
    bool valmoreInstalled;
    bool mirtaInstalled;
    std::u16string stored;
    std::vector<std::u16string> catalogue;
    std::u16string selection;
};

// GoogleTest makes a new fixture object for each row, so no row sees the executables of another.
class CatalogueTest : public ::testing::TestWithParam<SelectionCase> {
protected:
    TempDeviceRoot root;
};

TEST_P(CatalogueTest, KeepsInstalledAppsAndValidatesTheStoredSelection) {
    const SelectionCase& c = GetParam();
    if (c.valmoreInstalled) root.write("Mounted Volume/Release/QM.exe", "exe");
    if (c.mirtaInstalled) root.write("Mounted Volume/Mirta/PLV.exe", "exe");
    AppCatalogue catalogue;
    keepInstalledApps(candidates(), catalogue);
    EXPECT_EQ(names(catalogue), c.catalogue);
    // For "only MIRTA, VALMORE stored" the catalogue is just MIRTA, the stored path matches
    // nothing in it, and the answer is the first entry's path, mirtaPath.
    EXPECT_EQ(validateSelection(c.stored, catalogue), c.selection);
}

// Where a stored path is a near miss, it is a variant of MIRTA's while both programs are
// installed. The fallback is then VALMORE, so a comparison that ignored case, a leading backslash
// or a line end would give a visibly different answer.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, CatalogueTest,
    ::testing::Values(
        SelectionCase{"both, MIRTA stored", true, true, mirtaPath, {u"VALMORE", u"MIRTA"}, mirtaPath},
        SelectionCase{"both, nothing stored", true, true, u"", {u"VALMORE", u"MIRTA"}, valmorePath},
        SelectionCase{"both, lower case",
                      true,
                      true,
                      u"mounted volume\\mirta\\plv.exe",
                      {u"VALMORE", u"MIRTA"},
                      valmorePath},
        SelectionCase{
            "both, leading backslash", true, true, u"\\" + mirtaPath, {u"VALMORE", u"MIRTA"}, valmorePath},
        SelectionCase{"both, line end", true, true, mirtaPath + u"\r\n", {u"VALMORE", u"MIRTA"}, valmorePath},
        SelectionCase{"only MIRTA, VALMORE stored", false, true, valmorePath, {u"MIRTA"}, mirtaPath},
        SelectionCase{"only VALMORE, VALMORE stored", true, false, valmorePath, {u"VALMORE"}, valmorePath}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores here, so "both, MIRTA stored"
        // becomes "both__MIRTA_stored". Descriptions must still differ after this replacement.
        std::string name;
        for (const char* c = info.param.description; *c; ++c) name += std::isalnum(*c) ? *c : '_';
        return name;
    });

// With no entries there is no first one to fall back on, so validation raises instead of returning
// a path.
TEST(Catalogue, NothingInstalledEndsTheProgram) {
    TempDeviceRoot root;
    AppCatalogue catalogue;
    keepInstalledApps(candidates(), catalogue);
    EXPECT_TRUE(catalogue.empty());
    EXPECT_THROW(validateSelection(mirtaPath, catalogue), ExitApplicationException);
}

TEST(Catalogue, AnExecutableThatCannotBeReadCountsAsAbsent) {
    TempDeviceRoot root;
    root.write("Mounted Volume/Release/QM.exe", "exe");
    root.makeFolder("Mounted Volume/Mirta/PLV.exe");  // a folder is no executable
    // The two candidates fail for different reasons: VALMORE's file exists but its open is
    // refused, while MIRTA's path is a folder.
    kt7test::failCall<&platform::HostCalls::open>(1, EACCES);
    AppCatalogue catalogue;
    keepInstalledApps(candidates(), catalogue);
    kt7test::restoreSystemCalls();
    EXPECT_TRUE(catalogue.empty());
}

TEST(Catalogue, EntriesAlreadyThereStayInFrontAndCopiesShareTheirFields) {
    TempDeviceRoot root;
    root.write("Mounted Volume/Mirta/PLV.exe", "exe");
    // No x.exe exists under the root, so this also shows that entries already in the output are
    // not checked for being installed.
    AppCatalogue catalogue{AppEntry(u"OTHER", u"x.exe", false, nullptr, nullptr)};
    keepInstalledApps(candidates(), catalogue);
    // VALMORE was not created and drops out, which puts MIRTA at index 1 for the checks below.
    EXPECT_EQ(names(catalogue), (std::vector<std::u16string>{u"OTHER", u"MIRTA"}));
    EXPECT_TRUE(catalogue[1].delayedClose);
    EXPECT_EQ(catalogue[1].executablePath, mirtaPath);
}

TEST(Catalogue, FindEntryGivesTheFirstExactMatch) {
    AppCatalogue catalogue = candidates();
    // Shares MIRTA's path under another name, so the name tells which of the two entries was
    // found.
    catalogue.emplace_back(u"SECOND", mirtaPath, false, nullptr, nullptr);
    ASSERT_NE(findEntry(catalogue, mirtaPath), nullptr);
    EXPECT_EQ(findEntry(catalogue, mirtaPath)->name, u"MIRTA");
    EXPECT_EQ(findEntry(catalogue, u"MOUNTED VOLUME\\MIRTA\\PLV.EXE"), nullptr);
    EXPECT_EQ(findEntry(catalogue, mirtaPath + u" "), nullptr);
    EXPECT_EQ(findEntry(AppCatalogue{}, mirtaPath), nullptr);
}

}  // namespace
