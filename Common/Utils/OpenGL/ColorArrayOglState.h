// The colour array pointer; the colour array is left disabled on restore.
#pragma once

#include <GLES/gl.h>

#include "Common/Utils/OpenGL/PoolFactory.h"

class ColorArrayOglState : public PoolFactory<ColorArrayOglState, AbstractOglState> {
public:
    void save() override;
    void restore() override;

private:
    const void* pointer;
    GLint size;
    GLint type;
    GLint stride;
};
