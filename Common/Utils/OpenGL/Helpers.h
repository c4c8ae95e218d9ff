// Small pieces every drawing routine leans on: the assertion report, the GL
// error check and the packed drawing colour.
#pragma once

#include <cstdint>

// Writes "*** ASSERTION FAILED in <file>(<line>):" and the expression to the
// debug output. Returns normally; the caller decides what happens next.
void reportAssertion(const char* file, int line, const char* expression);

// Raises std::runtime_error("OpenGL error") after an assertion report when GL
// holds an error. Reads one error flag only; others stay pending.
void checkGlError();

// A colour as four bytes; crosses function boundaries packed as 0xAARRGGBB.
struct ColorRGBA {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t alpha;

    // Keeps the low byte of each argument.
    ColorRGBA(uint32_t r, uint32_t g, uint32_t b, uint32_t a);
    explicit ColorRGBA(uint32_t packed);

    uint32_t toArgb() const;
};

// Makes the packed colour the current GL colour. Opaque white keeps textures
// in their own colours under GL_MODULATE.
void setColor(uint32_t packed);
