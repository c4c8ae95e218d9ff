/*
 * Takes states off the back, so they are undone in the reverse order of saving.
 */
#include "Common/Utils/OpenGL/OglStateStack.h"

void OglStateStack::popState() {
    BOOST_ASSERT(!states.empty());
    states.back()->restore();
    states.pop_back();
}

void OglStateStack::discardTop() {
    BOOST_ASSERT(!states.empty());
    states.pop_back();
}
