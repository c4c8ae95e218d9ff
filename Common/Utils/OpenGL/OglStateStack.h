// The GL state saved by the open frame, most recent last.
#pragma once

#include <boost/assert.hpp>
#include <boost/shared_ptr.hpp>
#include <cstddef>
#include <deque>

#include "Common/Utils/OpenGL/AbstractOglState.h"

class OglStateStack {
public:
    // Saves a new T on top. If saving raises, the object goes back to its pool
    // and the stack is unchanged.
    template <typename T>
    void pushState() {
        boost::shared_ptr<T> state = T::create();
        state->save();
        states.push_back(state);
    }

    // Restores the top state and drops it. If restoring raises, it stays.
    void popState();
    // Drops the top state without restoring it.
    void discardTop();

    std::size_t size() const { return states.size(); }

private:
    std::deque<boost::shared_ptr<AbstractOglState>> states;
};
