/*
 * Reads the colour array's pointer and layout from GL, and on restore writes them back in one call
 * before switching the array off.
 */
#include "Common/Utils/OpenGL/ColorArrayOglState.h"

#include "Common/Utils/OpenGL/Helpers.h"

void ColorArrayOglState::save() {
    // glGetPointerv takes a void**, while the member points to const, hence the local.
    void* saved = nullptr;
    glGetPointerv(GL_COLOR_ARRAY_POINTER, &saved);
    checkGlError();
    pointer = saved;
    glGetIntegerv(GL_COLOR_ARRAY_SIZE, &size);
    checkGlError();
    glGetIntegerv(GL_COLOR_ARRAY_TYPE, &type);
    checkGlError();
    glGetIntegerv(GL_COLOR_ARRAY_STRIDE, &stride);
    checkGlError();
}

void ColorArrayOglState::restore() {
    // A null pointer was never set; leave the pointer alone then.
    if (pointer != nullptr) {
        glColorPointer(size, static_cast<GLenum>(type), stride, pointer);
        checkGlError();
    }
    glDisableClientState(GL_COLOR_ARRAY);
    checkGlError();
}
