/*
 * Holds the debug report, the GL error check built on it, and the conversion between packed
 * colours, byte channels and GL's float colour.
 */
#include "Common/Utils/OpenGL/Helpers.h"

#include <GLES/gl.h>

#include <bit>
#include <stdexcept>
#include <string>

#include "Common/Utils/TextConversion.h"
#include "platform/win32.h"

namespace {

// The single-precision value nearest to 1/255; 255 times it rounds to exactly 1.
const float kByteToUnit = std::bit_cast<float>(0x3B808081u);

}  // namespace

void reportAssertion(const char* file, int line, const char* expression) {
    std::u16string report = u"\r\n*** ASSERTION FAILED in ";
    report += utf8ToWide(file);
    report += u"(";
    for (char digit : std::to_string(line)) report += static_cast<char16_t>(digit);
    report += u"):\r\n";
    report += utf8ToWide(expression);
    report += u"\r\n";
    OutputDebugStringW(report.c_str());
}

void checkGlError() {
    if (glGetError() != GL_NO_ERROR) {
        // The file and line in the report are those of this check, whichever GL call came before
        // it.
        reportAssertion(__FILE__, __LINE__, "false");
        throw std::runtime_error("OpenGL error");
    }
}

ColorRGBA::ColorRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
    : red(static_cast<uint8_t>(r)),
      green(static_cast<uint8_t>(g)),
      blue(static_cast<uint8_t>(b)),
      alpha(static_cast<uint8_t>(a)) {}

// 0x80FF4020 gives alpha 0x80, red 0xFF, green 0x40 and blue 0x20; toArgb() packs them back into
// the same value.
ColorRGBA::ColorRGBA(uint32_t packed)
    : ColorRGBA((packed >> 16) & 0xFF, (packed >> 8) & 0xFF, packed & 0xFF, (packed >> 24) & 0xFF) {}

uint32_t ColorRGBA::toArgb() const {
    // Each byte is widened to unsigned before the shift; as a promoted int, an alpha of 0x80 or
    // more would run into the sign bit.
    return (static_cast<uint32_t>(alpha) << 24) | (static_cast<uint32_t>(red) << 16) |
           (static_cast<uint32_t>(green) << 8) | static_cast<uint32_t>(blue);
}

void setColor(uint32_t packed) {
    const ColorRGBA color(packed);
    glColor4f(static_cast<float>(color.red) * kByteToUnit, static_cast<float>(color.green) * kByteToUnit,
              static_cast<float>(color.blue) * kByteToUnit, static_cast<float>(color.alpha) * kByteToUnit);
    checkGlError();
}
