/*
 * Reads the vertex array settings back from GL and later hands them to glVertexPointer. The fields
 * have no initial values, so save must come before restore.
 */
#include "Common/Utils/OpenGL/VertexArrayOglState.h"

#include "Common/Utils/OpenGL/Helpers.h"

void VertexArrayOglState::save() {
    // glGetPointerv needs a non-const pointer to write through.
    void* saved = nullptr;
    glGetPointerv(GL_VERTEX_ARRAY_POINTER, &saved);
    checkGlError();
    pointer = saved;
    glGetIntegerv(GL_VERTEX_ARRAY_SIZE, &size);
    checkGlError();
    glGetIntegerv(GL_VERTEX_ARRAY_TYPE, &type);
    checkGlError();
    glGetIntegerv(GL_VERTEX_ARRAY_STRIDE, &stride);
    checkGlError();
    glDisableClientState(GL_VERTEX_ARRAY);
    checkGlError();
}

void VertexArrayOglState::restore() {
    glVertexPointer(size, static_cast<GLenum>(type), stride, pointer);
    checkGlError();
}
