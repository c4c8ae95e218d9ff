/*
 * Checks the quoting of command lines by splitting them again, and the parsing of the program's
 * own options. The round trip compares arguments, not quoted text, so the quoter may choose any
 * spelling that splits back to the same list. In the option cases, root and arguments count only
 * where the action is Run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/CommandLineQuoting.h"
#include "app/ProgramOptions.h"
#include "app/WinMain.h"
#include "platform/testing/testing.h"

namespace {

using Arguments = std::vector<std::u16string>;

Arguments splitBack(const std::u16string& commandLine) {
    int count = 0;
    LPWSTR* block = splitCommandLine(commandLine.c_str(), &count);
    // A marker that no case expects, so a failed split shows up as a mismatch.
    if (block == nullptr) return {u"<split failed>"};
    Arguments arguments(block, block + count);
    LocalFree(block);
    return arguments;
}

class QuoteRoundTrip : public ::testing::TestWithParam<Arguments> {};

TEST_P(QuoteRoundTrip, SplitsBackUnchanged) {
    platform::testing::reset();
    const auto commandLine = quoteCommandLine(GetParam());
    ASSERT_TRUE(commandLine.has_value());
    EXPECT_EQ(splitBack(*commandLine), GetParam())
        << "command line: " << ::testing::PrintToString(*commandLine);
}

// Many lists begin with a plain p because the first argument follows other rules: there a
// backslash escapes nothing. In later arguments, by the Windows rules, two backslashes before a
// literal quote are written as five, and two before a closing quote as four.
INSTANTIATE_TEST_SUITE_P(
    Arguments, QuoteRoundTrip,
    ::testing::Values(Arguments{u"-menu"}, Arguments{u""}, Arguments{u"a b"}, Arguments{u"tab\there", u"x"},
                      Arguments{u"a\"b", u"c"}, Arguments{u"path\\", u"x"}, Arguments{u"p", u""},
                      Arguments{u"p", u"a\"b"}, Arguments{u"p", u"a\\"}, Arguments{u"p", u"a\\\\\"b c\\\\"},
                      Arguments{u"p", u"\"", u"\\\"\\"}, Arguments{u"p", u"new\nline", u" lead"},
                      Arguments{u"\u00e4 \u00f6", u"\u00fc"}, Arguments{u"-menu", u"-menu"}));

// The first argument has no escape for a quote. One inside a word passes, as a"b does in the round
// trip, but a leading one, or one in a text whose whitespace needs quoting, cannot be written.
TEST(QuoteCommandLine, FirstArgumentThatCannotBeWrittenIsRefused) {
    EXPECT_FALSE(quoteCommandLine({u"\"a"}).has_value());
    EXPECT_FALSE(quoteCommandLine({u"a \"b"}).has_value());
    EXPECT_FALSE(quoteCommandLine({u"a\n\"", u"x"}).has_value());
}

TEST(QuoteCommandLine, NoArgumentsGiveTheEmptyLine) {
    EXPECT_EQ(quoteCommandLine({}), std::u16string());
}

struct OptionsCase {
    // Becomes part of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    std::vector<std::string> commandLine;
    ProgramOptions::Action action;
    std::optional<std::string> root;
    std::vector<std::string> arguments;
};

class ProgramOptionsParsing : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(ProgramOptionsParsing, TakesOutTheLinuxOptions) {
    const ProgramOptions options = parseProgramOptions(GetParam().commandLine);
    EXPECT_EQ(options.action, GetParam().action);
    if (options.action == ProgramOptions::Action::UsageError) {
        EXPECT_FALSE(options.problem.empty());
        return;
    }
    if (options.action != ProgramOptions::Action::Run) return;
    EXPECT_EQ(options.root, GetParam().root);
    EXPECT_EQ(options.arguments, GetParam().arguments);
}

using Action = ProgramOptions::Action;
// Arguments not taken as options keep their order: -menu --root=/r x leaves -menu and x. A double
// dash is itself dropped, and --help after it is an ordinary argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramOptionsParsing,
    ::testing::Values(
        OptionsCase{"noOptions", {}, Action::Run, std::nullopt, {}},
        OptionsCase{"menuOnly", {"-menu"}, Action::Run, std::nullopt, {"-menu"}},
        OptionsCase{"rootWithSpace", {"--root", "/dev root", "-menu"}, Action::Run, "/dev root", {"-menu"}},
        OptionsCase{"rootWithEquals", {"-menu", "--root=/r", "x"}, Action::Run, "/r", {"-menu", "x"}},
        OptionsCase{"doubleDashEndsTheOptions",
                    {"--", "--help", "--root"},
                    Action::Run,
                    std::nullopt,
                    {"--help", "--root"}},
        OptionsCase{"helpWins", {"-menu", "--help"}, Action::ShowHelp, std::nullopt, {}},
        OptionsCase{"version", {"--version"}, Action::ShowVersion, std::nullopt, {}},
        OptionsCase{"rootWithoutValue", {"-menu", "--root"}, Action::UsageError, std::nullopt, {}}),
    [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

}  // namespace
