// Converts arbitrary bytes with utf8ToWide and checks the result: never more
// characters than bytes, never a NUL, never an unpaired surrogate, and for
// strictly valid UTF-8 exactly the text's own UTF-16 form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Utils/TextConversion.h"

namespace {

// The UTF-16 form of strictly valid UTF-8 without NUL; false otherwise.
bool expectedWide(const std::string& bytes, std::u16string& wide) {
    // The step is made at the end of the body, by the length of the sequence just read.
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        // A text with NUL has no expected form here, so such input gets only the general checks
        // below.
        if (lead == 0) return false;
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || i + length > bytes.size()) return false;
        char32_t value = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = (value << 6) | (next & 0x3F);
        }
        // The smallest value each length may carry, indexed by length: C2 80 gives exactly 0x80
        // and passes, F0 80 80 80 gives 0 and is refused as overlong.
        const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return false;
        if (value >= 0x10000) {
            // U+1F600 leaves 0xF600 after the subtraction: its upper bits 0x3D give D83D, its
            // lower ten bits 0x200 give DE00.
            wide += static_cast<char16_t>(0xD800 + ((value - 0x10000) >> 10));
            wide += static_cast<char16_t>(0xDC00 + ((value - 0x10000) & 0x3FF));
        } else {
            wide += static_cast<char16_t>(value);
        }
        i += length;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::u16string wide = utf8ToWide(bytes);
    // Holds for valid text because one to three bytes make one unit and four bytes make two;
    // broken input must keep to it as well.
    if (wide.size() > bytes.size()) std::abort();
    for (std::size_t i = 0; i < wide.size(); ++i) {
        const char16_t unit = wide[i];
        if (unit == 0) std::abort();
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        // Looking forward from a high half and back from a low one catches every stray: in high,
        // high, low the first high already fails.
        if (high && (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF)) std::abort();
        if (low && (i == 0 || wide[i - 1] < 0xD800 || wide[i - 1] > 0xDBFF)) std::abort();
    }
    std::u16string expected;
    // When expectedWide returns false, `expected` may hold a partial text, so it is compared only
    // after true.
    if (expectedWide(bytes, expected) && wide != expected) std::abort();
    return 0;
}
