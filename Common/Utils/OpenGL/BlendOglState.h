// Blending, the texture environment mode and the current colour.
#pragma once

#include <GLES/gl.h>

#include "Common/Utils/OpenGL/PoolFactory.h"

class BlendOglState : public PoolFactory<BlendOglState, AbstractOglState> {
public:
    // Clears an error left pending before the frame instead of reporting it.
    void save() override;
    void restore() override;

private:
    bool blendEnabled;
    GLint blendSrc;
    GLint blendDst;
    GLint envMode;
    GLfloat currentColor[4];
};
