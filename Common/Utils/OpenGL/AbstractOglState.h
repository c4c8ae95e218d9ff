// A piece of GL state that a frame saves before drawing and puts back after.
#pragma once

class AbstractOglState {
public:
    virtual ~AbstractOglState() = default;
    // Gives the object up; pooled classes hand it back to their pool.
    virtual void release() {}
    // Reads the GL state this class covers.
    virtual void save() = 0;
    // Writes the saved values back into GL.
    virtual void restore() = 0;
};
