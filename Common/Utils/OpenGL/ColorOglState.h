// The line width. (The current colour is kept by BlendOglState.)
#pragma once

#include <GLES/gl.h>

#include "Common/Utils/OpenGL/PoolFactory.h"

class ColorOglState : public PoolFactory<ColorOglState, AbstractOglState> {
public:
    void save() override;
    void restore() override;

private:
    GLfloat lineWidth;
};
