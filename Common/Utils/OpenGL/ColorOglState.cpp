/*
 * Carries GL's line width across a frame: save() reads it, restore() writes it back.
 */
#include "Common/Utils/OpenGL/ColorOglState.h"

#include "Common/Utils/OpenGL/Helpers.h"

void ColorOglState::save() {
    glGetFloatv(GL_LINE_WIDTH, &lineWidth);
    checkGlError();
}

void ColorOglState::restore() {
    glLineWidth(lineWidth);
    checkGlError();
}
