// MultiByteToWideChar and WideCharToMultiByte with UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32.h"

namespace {

// Pins down how the platform's two conversion functions treat UTF-8: valid text, broken input,
// size queries and refused requests. The helpers first call with no output buffer to learn the
// size, then convert into a string of that size. Failures are read as a result of 0 together with
// the last error.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::u16string expected;
};

// The byte count is passed explicitly, so a zero inside the text is converted like other
// characters and no terminator is added. The second call must write as many units as the first one
// announced.
std::u16string decode(const std::string& bytes, DWORD flags = 0) {
    const int needed =
        MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(needed), u'\0');
    const int written = MultiByteToWideChar(CP_UTF8, flags, bytes.data(), static_cast<int>(bytes.size()),
                                            wide.data(), needed);
    EXPECT_EQ(written, needed);
    return wide;
}

TEST(MultiByteToWideChar, DecodesUtf8AndReplacesEachBrokenSequence) {
    // A cut-off sequence that began validly becomes one U+FFFD, so E2 82 before z gives one. Bytes
    // that cannot begin or continue a sequence are replaced one by one: C0 AF gives two, and ED A0
    // 80 gives three because A0 may not follow ED. U+1F600 lies 0xF600 above 0x10000, which splits
    // into the pair D83D DE00. The literal after \x9F is split because the e would otherwise be
    // read as another hex digit.
    const DecodeCase cases[] = {
        {"ascii", "Mounted Volume", u"Mounted Volume"},
        {"euro sign", "\xE2\x82\xAC", u"\u20AC"},
        {"two-byte",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         u"Grüße"},
        {"four-byte as a surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"embedded zero kept", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"invalid lead byte", "\xFFz", u"\uFFFDz"},
        {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"truncated sequence, then ascii", "\xE2\x82z", u"\uFFFDz"},
        {"truncated at the end", "ab\xF0\x9F\x98", u"ab\uFFFD"},
        {"surrogate code point", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const DecodeCase& test : cases) EXPECT_EQ(decode(test.bytes), test.expected) << test.name;
}

TEST(MultiByteToWideChar, MinusOneLengthCountsTheTerminator) {
    // The three bytes of the euro sign make one unit, the exclamation mark another and the
    // terminator the third.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xE2\x82\xAC!", -1, nullptr, 0), 3);
    WCHAR buffer[8];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xE2\x82\xAC!", -1, buffer, 8), 3);
    EXPECT_EQ(std::u16string(buffer), u"\u20AC!");
}

TEST(MultiByteToWideChar, FailsWithTheReasonForBadRequests) {
    WCHAR buffer[4];
    struct Case {
        const char* name;
        UINT codePage;
        DWORD flags;
        const char* text;
        int bytes;
        DWORD error;
    };
    // The output holds 4 units, so only the six-letter text is too long for it; the other rows
    // fail for their own reason. The last row has the same kind of stray byte that is replaced
    // with U+FFFD when the strict flag is not set.
    const Case cases[] = {
        {"output too small", CP_UTF8, 0, "abcdef", 6, ERROR_INSUFFICIENT_BUFFER},
        {"no input", CP_UTF8, 0, nullptr, 3, ERROR_INVALID_PARAMETER},
        {"empty input", CP_UTF8, 0, "abc", 0, ERROR_INVALID_PARAMETER},
        {"unknown code page", 1252, 0, "abc", 3, ERROR_INVALID_PARAMETER},
        {"unknown flag", CP_UTF8, 0x1, "abc", 3, ERROR_INVALID_FLAGS},
        {"strict and invalid", CP_UTF8, MB_ERR_INVALID_CHARS, "a\x80", 2, ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const Case& test : cases) {
        // Cleared so that the code left by the previous row cannot pass for this one's.
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(test.codePage, test.flags, test.text, test.bytes, buffer, 4), 0)
            << test.name;
        EXPECT_EQ(GetLastError(), test.error) << test.name;
    }
}

TEST(WideCharToMultiByte, EncodesUtf8AndReplacesUnpairedSurrogates) {
    const std::u16string wide = u"\u20AC \U0001F600 x";
    const std::u16string broken = std::u16string(u"a") + char16_t(0xD800) + u"b";
    auto encode = [](const std::u16string& text) {
        const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                               nullptr, 0, nullptr, nullptr);
        std::string out(static_cast<std::size_t>(needed), '\0');
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), needed,
                            nullptr, nullptr);
        return out;
    };
    EXPECT_EQ(encode(wide), "\xE2\x82\xAC \xF0\x9F\x98\x80 x");
    // EF BF BD is U+FFFD in UTF-8. The literal is split because b is a hex digit too.
    EXPECT_EQ(encode(broken),
              "a\xEF\xBF\xBD"
              "b");
    // The euro sign needs three bytes, so two are too few and the call returns 0 instead of a
    // partial count.
    char small[2];
    SetLastError(0);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", 1, small, 2, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace
