// Injected results of system calls, armed by platform::testing::makeCallReturn:
// answers that no real file gives a test, such as a write that takes nothing.
// Apart from injection.h and free of the Win32 layer, so that the session
// helper, which shares the platform's file writing, links it too.
#pragma once

namespace platform::detail {

// True when the named system call must not be made now; `result` is then
// what it returns instead. Every call made through the seam asks this first.
bool injectedResult(const char* callName, long& result);

void clearInjectedResults();

}  // namespace platform::detail
