// Boost's internal checks (a null shared pointer dereferenced, a downcast that
// fails its run-time type test) write the same report as the rendering code.
// Going on after such a check would touch an object that is not there, so the
// program stops right after the report.
#include <boost/assert.hpp>

#include <cstdlib>

#include "Common/Utils/OpenGL/Helpers.h"

#if !defined(BOOST_ENABLE_ASSERT_HANDLER)
#error "BOOST_ENABLE_ASSERT_HANDLER must be defined for the whole build"
#endif

namespace boost {

void assertion_failed(char const* expr, char const* /*function*/, char const* file, long line) {
    reportAssertion(file, static_cast<int>(line), expr);
    std::abort();
}

void assertion_failed_msg(char const* expr, char const* /*msg*/, char const* /*function*/, char const* file,
                          long line) {
    reportAssertion(file, static_cast<int>(line), expr);
    std::abort();
}

}  // namespace boost
