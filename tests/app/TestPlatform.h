// The platform as every test of the loader starts from.
#pragma once

#include "platform/testing/testing.h"
#include "tests/app/GlDriver.h"

namespace kt7test {

// The driver kept loaded, a platform without anything an earlier test left,
// the manual clock, and message boxes recorded instead of shown.
inline void startOnTheTestPlatform() {
    keepGlDriverLoaded();
    platform::testing::reset();
    platform::testing::useManualClock();
    platform::testing::recordMessageBoxes(true);
}

}  // namespace kt7test
