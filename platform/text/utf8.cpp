/*
 * Converts between UTF-8 and UTF-16 one code point at a time, keeping no state between calls.
 * Decoding rests on scan(), which checks a sequence against the bounds from leadInfo() and reports
 * a code point or the length of the bad prefix. utf8ToUtf16() replaces that prefix and goes on,
 * while decodeUtf8Sequence() refuses it. In the other direction utf16ToUtf8() joins surrogate
 * pairs itself before encoding.
 */
#include "platform/text/utf8.h"

#include <cstdint>

namespace platform {
namespace {

constexpr char32_t replacement = U'\uFFFD';

// Bounds of the second byte after a lead byte, which rule out overlong forms,
// surrogates and code points above U+10FFFF in one check.
struct LeadInfo {
    int continuationBytes;  // -1: not a valid lead byte
    std::uint8_t secondLow;
    std::uint8_t secondHigh;
};

LeadInfo leadInfo(std::uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
    if (lead == 0xE0) return {2, 0xA0, 0xBF};
    // Must come before the E1 to EF test, which also covers ED; otherwise ED A0 80 would decode to
    // the surrogate U+D800.
    if (lead == 0xED) return {2, 0x80, 0x9F};
    if (lead >= 0xE1 && lead <= 0xEF) return {2, 0x80, 0xBF};
    if (lead == 0xF0) return {3, 0x90, 0xBF};
    if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
    if (lead == 0xF4) return {3, 0x80, 0x8F};
    return {-1, 0, 0};
}

struct Sequence {
    std::size_t length;  // when invalid: the maximal valid prefix, at least 1
    char32_t codePoint;
    bool valid;
};

// Reads the sequence at the start of the non-empty `bytes`.
Sequence scan(std::string_view bytes) {
    const auto lead = static_cast<std::uint8_t>(bytes[0]);
    if (lead < 0x80) return {1, lead, true};
    const LeadInfo info = leadInfo(lead);
    if (info.continuationBytes < 0) return {1, 0, false};
    // The shift leaves the payload mask of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes. E2 82 AC thus builds 0x2, 0x82, 0x20AC.
    char32_t codePoint = lead & (0x3F >> info.continuationBytes);
    std::size_t next = 1;
    for (int k = 0; k < info.continuationBytes; ++k, ++next) {
        // Text that ends inside a sequence makes one bad prefix, so a final E2 82 becomes a single
        // U+FFFD.
        if (next >= bytes.size()) return {next, 0, false};
        const auto byte = static_cast<std::uint8_t>(bytes[next]);
        // Only the second byte has narrowed bounds. F0 80 80 fails there with length 1, and each
        // 80 then fails as a lead, giving three replacements.
        const std::uint8_t low = k == 0 ? info.secondLow : 0x80;
        const std::uint8_t high = k == 0 ? info.secondHigh : 0xBF;
        // The byte that breaks the sequence starts the next one.
        if (byte < low || byte > high) return {next, 0, false};
        codePoint = (codePoint << 6) | (byte & 0x3F);
    }
    return {next, codePoint, true};
}

void appendUtf16(char32_t codePoint, std::u16string& out) {
    if (codePoint < 0x10000) {
        out.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
    codePoint -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

// Does not check for surrogates; utf16ToUtf8() replaces them before calling.
void appendUtf8(char32_t codePoint, std::string& out) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

}  // namespace

std::u16string utf8ToUtf16(std::string_view text, bool* malformed) {
    std::u16string out;
    // Enough for the whole result, as no sequence yields more UTF-16 units than it has bytes.
    out.reserve(text.size());
    bool bad = false;
    while (!text.empty()) {
        const Sequence sequence = scan(text);
        if (sequence.valid) {
            appendUtf16(sequence.codePoint, out);
        } else {
            out.push_back(static_cast<char16_t>(replacement));
            bad = true;
        }
        // The length is at least 1 even for bad input, which guarantees that the loop ends.
        text.remove_prefix(sequence.length);
    }
    if (malformed != nullptr) *malformed = bad;
    return out;
}

std::string utf16ToUtf8(std::u16string_view text, bool* malformed) {
    std::string out;
    out.reserve(text.size());
    bool bad = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i];
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            // Skips the low surrogate, which would otherwise be replaced as an unpaired one.
            ++i;
        } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
            codePoint = replacement;
            bad = true;
        }
        appendUtf8(codePoint, out);
    }
    if (malformed != nullptr) *malformed = bad;
    return out;
}

// On a return of 0, `decoded` keeps its old value. A NUL byte is a valid sequence of length 1.
std::size_t decodeUtf8Sequence(std::string_view bytes, char32_t& decoded) {
    if (bytes.empty()) return 0;
    const Sequence sequence = scan(bytes);
    if (!sequence.valid) return 0;
    decoded = sequence.codePoint;
    return sequence.length;
}

}  // namespace platform
