// The test binaries' main. When ctest runs tests side by side, each test is
// allotted an X display of its own from the list of displays that
// scripts/test writes for ctest (one Xvfb per job: windows of two tests on one screen
// would cover, focus and raise each other). The allotment comes in the
// environment as CTEST_RESOURCE_GROUP_0_DISPLAYS=id:x<number>,slots:1, and
// becomes DISPLAY=:<number> here, before any test opens the display, so the
// loaders and tools a test starts inherit it. Without an allotment (a test
// binary run by hand, or ctest without that list) DISPLAY stays as it is.
//
// After every test the system calls it replaced are real again, whatever
// the test did: a fault never outlives the test that armed it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/SystemCallFaults.h"

namespace {

class RestoreSystemCalls : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo&) override { kt7test::restoreSystemCalls(); }
};

// The display number in "id:x<digits>,slots:1", or an empty string.
std::string allottedDisplayNumber(const char* allotment) {
    const char* const prefix = "id:x";
    if (allotment == nullptr || std::strncmp(allotment, prefix, std::strlen(prefix)) != 0) return {};
    std::string number;
    for (const char* c = allotment + std::strlen(prefix); *c >= '0' && *c <= '9'; ++c) number += *c;
    return number;
}

}  // namespace

int main(int argc, char** argv) {
    const char* allotment = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
    if (allotment != nullptr) {
        const std::string number = allottedDisplayNumber(allotment);
        if (number.empty()) {
            std::fprintf(stderr, "a display allotment that names no display: %s\n", allotment);
            return 1;
        }
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new RestoreSystemCalls);
    return RUN_ALL_TESTS();
}
