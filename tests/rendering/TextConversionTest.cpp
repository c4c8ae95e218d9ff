/*
 * Checks that UTF-8 turns into UTF-16 text, ends at a NUL, and does not grow when the bytes are
 * malformed.
 */
#include "Common/Utils/TextConversion.h"

#include <gtest/gtest.h>

namespace {

TEST(TextConversion, DecodesUtf8) {
    EXPECT_EQ(utf8ToWide("\xE2\x82\xAC"), u"\u20AC");
    EXPECT_EQ(utf8ToWide(""), u"");
    EXPECT_EQ(utf8ToWide("Can't create window"), u"Can't create window");
    EXPECT_EQ(utf8ToWide("\xF0\x9F\x98\x80!"), u"\U0001F600!");
    EXPECT_EQ(utf8ToWide("\xC3\xA9t\xC3\xA9"), u"\u00E9t\u00E9");
}

TEST(TextConversion, StopsAtTheFirstNul) {
    // The explicit length 5 keeps the NUL and "cd" inside the string.
    EXPECT_EQ(utf8ToWide(std::string("ab\0cd", 5)), u"ab");
}

TEST(TextConversion, BadBytesNeverGiveMoreCharactersThanBytes) {
    // A lone lead byte, a cut-off sequence, an encoded surrogate, an overlong slash and stray
    // continuation bytes.
    for (const std::string bytes : {"\xFF", "a\xC3", "\xED\xA0\x80", "\xC0\xAF", "\x80\x80\x80"}) {
        EXPECT_LE(utf8ToWide(bytes).size(), bytes.size());
    }
}

}  // namespace
