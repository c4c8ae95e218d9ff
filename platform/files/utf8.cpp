/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Towards UTF-8, surrogate pairs are
 * joined first and appendCodePoint then writes the bytes; the strict and the lenient conversion
 * differ only in what they do with an unpaired surrogate. Towards UTF-16, decodeUtf8 takes one
 * validated sequence after another from decodeUtf8Sequence and splits large code points into
 * pairs. The two strict conversions build their result aside and append it at the end, so a
 * failure leaves the caller's string unchanged.
 */
#include "platform/files/utf8.h"

namespace platform::files {

void appendCodePoint(char32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        // The lead byte carries the top bits and each later byte six more: U+00E9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

bool appendUtf8(std::u16string_view wide, std::string& out) {
    std::string converted;
    converted.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t unit = wide[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) return false;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
            unit = 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        }
        appendCodePoint(unit, converted);
    }
    out += converted;
    return true;
}

std::string toUtf8Lenient(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t unit = wide[i];
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Only this one unit is replaced; the unit after it is then judged on its own.
            unit = 0xFFFD;
        }
        appendCodePoint(unit, out);
    }
    return out;
}

std::size_t decodeUtf8Sequence(std::string_view bytes, char32_t& decoded) {
    if (bytes.empty()) return 0;
    // Plain char may be signed, which would make the range comparisons below fail for bytes from
    // 0x80 up.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        decoded = lead;
        return 1;
    }
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // C0 and C1 could only start overlong forms, so they fall through to the rejection, as do
    // stray continuation bytes and leads above F4.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // shortest form only
        if (lead == 0xED) high = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (bytes.size() < length) return 0;
    // Only the second byte has a range narrowed by the lead; later ones may be anything from 80 to
    // BF.
    if (byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    // The mask drops the length marker from the lead. For E2 82 AC it is 0x0F, and the value grows
    // from 2 to 0x82 to 0x20AC.
    char32_t value = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (byte(i) & 0x3F);
    decoded = value;
    return length;
}

bool decodeUtf8(std::string_view bytes, std::u16string& out) {
    std::u16string converted;
    // Enough for any input: one to three bytes give one unit, four bytes give two.
    converted.reserve(bytes.size());
    while (!bytes.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = decodeUtf8Sequence(bytes, codePoint);
        if (length == 0) return false;
        if (codePoint >= 0x10000) {
            converted += static_cast<char16_t>(0xD800 + ((codePoint - 0x10000) >> 10));
            converted += static_cast<char16_t>(0xDC00 + ((codePoint - 0x10000) & 0x3FF));
        } else {
            converted += static_cast<char16_t>(codePoint);
        }
        bytes.remove_prefix(length);
    }
    out += converted;
    return true;
}

}  // namespace platform::files
