/*
 * Checks how one wide command line is cut into arguments, and the size limits of the block that
 * holds them. The successful splits go through split(), which verifies the block's layout, copies
 * the texts out and frees the block, so the tests compare plain vectors. A table covers the
 * parsing rules; separate tests cover an empty line, a missing count and a failed allocation.
 * Tests that inject a failure reset the platform before and after, because it is shared by the
 * whole process. The limit test is pure arithmetic and allocates nothing.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/ArgumentBlock.h"
#include "app/WinMain.h"
#include "platform/testing/testing.h"
#include "tests/support/SystemCallFaults.h"

namespace {

using Arguments = std::vector<std::u16string>;

// The name becomes the test's suffix, so it must be unique in the table and contain only
// characters GoogleTest accepts.
struct SplitCase {
    const char* name;
    std::u16string commandLine;
    Arguments expected;
};

// Splits and checks the block's layout: `count` pointers, then the texts one
// after another, each ended by a zero.
Arguments split(const std::u16string& commandLine) {
    int count = 0;
    LPWSTR* block = splitCommandLine(commandLine.c_str(), &count);
    EXPECT_NE(block, nullptr);
    // EXPECT_NE does not stop the function, so a null block has to return here before it is read.
    if (block == nullptr) return {};
    Arguments arguments;
    const WCHAR* expectedText = reinterpret_cast<const WCHAR*>(block + count);
    for (int i = 0; i < count; ++i) {
        // Compares addresses, not texts: for "-menu x" the second pointer must lie six characters
        // after the first, five for "-menu" and one for its zero.
        EXPECT_EQ(block[i], expectedText) << "argument " << i << " is not where the texts continue";
        arguments.emplace_back(block[i]);
        expectedText = block[i] + arguments.back().size() + 1;
    }
    // Pointers and texts share one allocation, so a single LocalFree releases both; it returns
    // null on success. The arguments were copied before this.
    EXPECT_EQ(LocalFree(block), nullptr);
    return arguments;
}

class SplitCommandLine : public ::testing::TestWithParam<SplitCase> {
protected:
    void SetUp() override { platform::testing::reset(); }
    void TearDown() override { platform::testing::reset(); }
};

TEST_P(SplitCommandLine, GivesTheArguments) {
    EXPECT_EQ(split(GetParam().commandLine), GetParam().expected);
}

// A leading blank ends the first argument at once, leaving it empty, while trailing blanks add no
// argument. In later arguments, backslashes before a quote are halved: three give one backslash
// and a literal quote, four give two and the quote switches quote mode. A doubled quote inside
// quotes gives one quote and leaves quote mode, so the blank in "a"" b" separates.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLine,
    ::testing::Values(SplitCase{"menu", u"-menu", {u"-menu"}},
                      SplitCase{"quotedMenu", u"\"-menu\"", {u"-menu"}},
                      SplitCase{"menuThenSpace", u"-menu ", {u"-menu"}},
                      SplitCase{"menuThenTab", u"-menu\t", {u"-menu"}},
                      SplitCase{"spaceThenMenu", u" -menu", {u"", u"-menu"}},
                      SplitCase{"menuAndX", u"-menu x", {u"-menu", u"x"}},
                      // The first argument: no escapes, any control character ends it, and
                      // the next argument may follow a closing quote directly.
                      SplitCase{"firstKeepsBackslashQuote", u"a\\\"b c", {u"a\\\"b", u"c"}},
                      SplitCase{"firstQuotedThenGlued", u"\"a b\"c d", {u"a b", u"c", u"d"}},
                      SplitCase{"firstUnterminatedQuote", u"\"a b", {u"a b"}},
                      SplitCase{"firstEndsAtControl", u"p\n x", {u"p", u"\n", u"x"}},
                      SplitCase{"firstEmptyQuotes", u"\"\" x", {u"", u"x"}},
                      // Later arguments: backslash runs and quote mode.
                      SplitCase{"oddBackslashesBeforeQuote", u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
                      SplitCase{"doubledQuoteInsideQuotes", u"p \"a\"\"b\"", {u"p", u"a\"b"}},
                      SplitCase{"doubledQuoteEndsQuoteMode", u"p \"a\"\" b\"", {u"p", u"a\"", u"b"}},
                      SplitCase{"evenBackslashesThenQuotedWord", u"p \\\\\"word\"", {u"p", u"\\word"}},
                      SplitCase{"backslashesWithoutQuote", u"p a\\\\b\\", {u"p", u"a\\\\b\\"}},
                      SplitCase{"fourBackslashesOpenQuotes", u"p a\\\\\\\\\"b c\"", {u"p", u"a\\\\b c"}},
                      SplitCase{"quotedSpaces", u"p \"a b\"\tc", {u"p", u"a b", u"c"}},
                      SplitCase{"emptyQuotedArgument", u"p \"\"", {u"p", u""}},
                      SplitCase{"blanksBetween", u"p  \t a \t", {u"p", u"a"}},
                      SplitCase{"controlInsideLater", u"p a\nb", {u"p", u"a\nb"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(SplitCommandLineSpecial, EmptyLineSplitsTheProgramsOwnPath) {
    platform::testing::reset();
    WCHAR ownPath[MAX_PATH] = {};
    ASSERT_NE(GetModuleFileNameW(nullptr, ownPath, MAX_PATH), 0u);
    std::u16string expected(ownPath);
    // The path is split unquoted, so it ends at its first blank; without one, npos keeps it whole.
    expected = expected.substr(0, expected.find_first_of(u" \t\n"));
    EXPECT_EQ(split(u""), Arguments{expected});
}

TEST(SplitCommandLineSpecial, EmptyLineWithoutOwnPathGivesOneEmptyArgument) {
    platform::testing::reset();
    kt7test::failCall<&platform::Win32Calls::GetModuleFileNameW>();
    EXPECT_EQ(split(u""), Arguments{u""});
    platform::testing::reset();
}

TEST(SplitCommandLineSpecial, MissingCountIsAnInvalidParameter) {
    // Cleared so that the code checked below can only come from this call.
    SetLastError(0);
    EXPECT_EQ(splitCommandLine(u"a b", nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(SplitCommandLineSpecial, FailedAllocationIsOutOfMemory) {
    platform::testing::reset();
    kt7test::failCall<&platform::Win32Calls::LocalAlloc>(1);
    int count = 0;
    SetLastError(0);
    EXPECT_EQ(splitCommandLine(u"a b", &count), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(count, 0);
    platform::testing::reset();
}

// The block must stay within a signed 32-bit size: at each count the largest
// text that fits makes a block of exactly 0x7FFFFFFF bytes, one byte more is
// refused, and so is a count whose pointers alone would not leave room.
TEST(ArgumentBlockLimits, LargestBlockIsTheSigned32BitMaximum) {
    const std::uint64_t pointer = sizeof(LPWSTR);
    // With 8-byte pointers this is 268435453, which leaves 15 bytes for text.
    const std::uint64_t maxCount = MaxArgumentBlockBytes / pointer - 2;
    for (std::uint64_t count : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{1000}, maxCount}) {
        // One pointer's size is counted on top of the `count` pointers.
        const std::uint64_t largest = MaxArgumentBlockBytes - pointer - pointer * count;
        EXPECT_TRUE(argumentBlockFits(count, largest)) << count;
        EXPECT_EQ(argumentBlockSize(count, largest), MaxArgumentBlockBytes) << count;
        EXPECT_FALSE(argumentBlockFits(count, largest + 1)) << count;
    }
    EXPECT_FALSE(argumentBlockFits(maxCount + 1, 0));
    // Multiplied by the pointer size, this count wraps around 64 bits and could pass for a small
    // block.
    EXPECT_FALSE(argumentBlockFits(UINT64_MAX / 2, 0));
    EXPECT_FALSE(argumentBlockFits(1, UINT64_MAX));
}

}  // namespace
