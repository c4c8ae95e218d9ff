// Textures and quads the plainest way, for the bench's plain programs: a
// picture in a power-of-two texture (lower-left part, as the loader keeps
// it), drawn stretched over a rectangle with its coordinates scaled to that
// part, linear filtering.
#pragma once

#include <GLES/gl.h>

struct PlainTexture {
    GLuint id = 0;
    unsigned width = 0, height = 0, textureWidth = 0, textureHeight = 0;
};

inline unsigned nextPow2(unsigned v) {
    unsigned p = 1;
    while (p < v) p <<= 1;
    return p;
}

// Uploads RGBA pixels already in the texture's layout (textureWidth ×
// textureHeight, bottom row first); id 0 when GL refuses them.
inline PlainTexture uploadPlainTexture(const unsigned char* pixels, unsigned width, unsigned height) {
    const unsigned textureWidth = nextPow2(width), textureHeight = nextPow2(height);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, textureWidth, textureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels);
    if (glGetError() != GL_NO_ERROR) return {};
    return PlainTexture{texture, width, height, textureWidth, textureHeight};
}

// The drawing state the loader's frames use: a view of the window in pixels,
// textures, blending by alpha, vertex and texture coordinate arrays.
inline void beginPlainDrawing(float width, float height) {
    glOrthof(0, width, height, 0, -1, 1);
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
}

inline void drawPlainTexture(const PlainTexture& texture, float left, float top, float right, float bottom) {
    const GLfloat quad[] = {left, top,    0, 0, 1, right, top,    0, 1, 1,
                            left, bottom, 0, 0, 0, right, bottom, 0, 1, 0};
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glScalef(static_cast<float>(texture.width) / texture.textureWidth,
             static_cast<float>(texture.height) / texture.textureHeight, 1);
    glMatrixMode(GL_MODELVIEW);
    glBindTexture(GL_TEXTURE_2D, texture.id);
    glVertexPointer(3, GL_FLOAT, 20, quad);
    glTexCoordPointer(2, GL_FLOAT, 20, quad + 3);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}
