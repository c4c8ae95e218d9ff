// The next definition of an intercepted function, the real one, for the
// shim's interceptors (phase_marks.cpp, phase_file_marks.cpp): looked up once
// per call site with dlsym(RTLD_NEXT).
#pragma once

#include <dlfcn.h>

namespace phase {

template <class Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace phase

#define REAL(type, name)                                   \
    ([]() {                                                \
        static const auto found = phase::real<type>(name); \
        return found;                                      \
    }())
