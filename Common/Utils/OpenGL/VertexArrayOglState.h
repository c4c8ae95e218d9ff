// The vertex array pointer; saving it also switches the vertex array off.
#pragma once

#include <GLES/gl.h>

#include "Common/Utils/OpenGL/PoolFactory.h"

class VertexArrayOglState : public PoolFactory<VertexArrayOglState, AbstractOglState> {
public:
    void save() override;
    // The pointer comes back; the array's enabled state does not.
    void restore() override;

private:
    const void* pointer;
    GLint size;
    GLint type;
    GLint stride;
};
