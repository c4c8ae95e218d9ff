// Each call of the Win32-style layer that tests make fail goes through its
// member of platform/system_calls.h: replaced, it fails with the last error
// the test gave, for as many calls as it said, and then works again. And a
// host call's failure reaches the Win32 call made on it with its reason.
#include "platform/text/crt.h"
// crt.h first: see its note on WEOF.
#include <fcntl.h>

#include <functional>
#include <iterator>
#include <vector>

#include "WindowTestSupport.h"
#include "tests/support/SystemCallFaults.h"
#include "tests/support/TempDeviceRoot.h"

using namespace windowtest;
using kt7test::callFault;
using platform::HostCalls;
using platform::Win32Calls;

namespace {

// Runs a table of Win32-style calls and a table of host calls with failures injected, checking
// that each failure is reported with its error and is gone on the next try. Each row pairs a fault
// installer with a lambda that turns the call's own failure convention (FALSE, null, zero or WEOF)
// into one bool, so a single loop can judge all rows. The window rows share one target window and
// its timer 9, which the loop renews after each row. The host rows work on files in a temporary
// device root.
class CallFaultsTest : public WindowTest {};

// The lambda has to make the faulted call exactly once per run. The loop installs a fault for one
// call and runs the lambda twice, so a second use inside the first run would already reach the
// working call.
struct FailingCall {
    const char* name;
    kt7test::CallFault fault;
    std::function<bool(HWND)> failed;  // true when the call reported failure
};

TEST_F(CallFaultsTest, EachCallFailsWithTheGivenErrorAndThenWorks) {
    HWND target = hiddenWindow();
    ASSERT_NE(target, nullptr);
    // The second run of the KillTimer row must succeed, which it can only do while timer 9 is
    // running.
    SetTimer(target, 9, 1000, nullptr);
    const FailingCall calls[] = {
        {"GetMonitorInfoW", callFault<&Win32Calls::GetMonitorInfoW>,
         [](HWND) {
             MONITORINFO info{};
             info.cbSize = sizeof info;
             return !GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
         }},
        {"CreateWindowExW", callFault<&Win32Calls::CreateWindowExW>,
         [](HWND) { return createTestWindow(0, 0, 10, 10, false) == nullptr; }},
        {"SetWindowPos", callFault<&Win32Calls::SetWindowPos>,
         [](HWND w) { return !SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }},
        {"SetForegroundWindow", callFault<&Win32Calls::SetForegroundWindow>,
         [](HWND w) { return !SetForegroundWindow(w); }},
        {"GetClientRect", callFault<&Win32Calls::GetClientRect>,
         [](HWND w) {
             RECT rect;
             return !GetClientRect(w, &rect);
         }},
        {"BeginPaint", callFault<&Win32Calls::BeginPaint>,
         [](HWND w) {
             PAINTSTRUCT paint;
             return BeginPaint(w, &paint) == nullptr;
         }},
        {"KillTimer", callFault<&Win32Calls::KillTimer>, [](HWND w) { return !KillTimer(w, 9); }},
        {"GetDC", callFault<&Win32Calls::GetDC>, [](HWND w) { return GetDC(w) == nullptr; }},
        {"ReleaseDC", callFault<&Win32Calls::ReleaseDC>, [](HWND w) { return ReleaseDC(w, GetDC(w)) == 0; }},
        {"LocalAlloc", callFault<&Win32Calls::LocalAlloc>,
         [](HWND) {
             // Freed before the pointer is compared, so that the second, successful run leaks
             // nothing. After a refusal the block is null, which LocalFree accepts in Win32.
             HLOCAL block = LocalAlloc(LPTR, 8);
             LocalFree(block);
             return block == nullptr;
         }},
        {"GetModuleFileNameW", callFault<&Win32Calls::GetModuleFileNameW>,
         [](HWND) {
             WCHAR buffer[MAX_PATH];
             return GetModuleFileNameW(nullptr, buffer, MAX_PATH) == 0;
         }},
    };
    constexpr DWORD given = 0xBEEF;
    for (const FailingCall& call : calls) {
        call.fault(1, given);
        // Clears the error left by the row before, so the value read below must come from this
        // call.
        SetLastError(0);
        EXPECT_TRUE(call.failed(target)) << call.name;
        EXPECT_EQ(GetLastError(), given) << call.name;
        EXPECT_FALSE(call.failed(target)) << call.name << " still fails after its one failure";
        if (!IsWindow(target)) target = hiddenWindow();
        // The KillTimer row ends with the timer gone, so it is set again; the line above replaces
        // the window if a row cost it.
        SetTimer(target, 9, 1000, nullptr);
    }
}

TEST_F(CallFaultsTest, ARefusedLocalFreeKeepsTheBlock) {
    void* block = LocalAlloc(LPTR, 16);
    kt7test::failCall<&Win32Calls::LocalFree>(1, ERROR_INVALID_HANDLE);
    // LocalFree answers null on success and the block itself on failure. Getting the pointer back
    // means the memory is still allocated and the caller still has to free it, as the next call
    // does.
    EXPECT_EQ(LocalFree(block), block);
    EXPECT_EQ(LocalFree(block), nullptr);
}

TEST_F(CallFaultsTest, ACallFailsAfterTheCallsThatStillGoThrough) {
    // The last argument is the number of calls let through first: one success, two failures, then
    // success again. The fault is set before the window is made, so the pattern also relies on
    // hiddenWindow using up none of these GetDC calls.
    kt7test::failCall<&Win32Calls::GetDC>(2, ERROR_GEN_FAILURE, 1);
    HWND target = hiddenWindow();
    // Braced initializers run from left to right, so the entries stand in call order.
    const bool failures[] = {GetDC(target) == nullptr, GetDC(target) == nullptr, GetDC(target) == nullptr,
                             GetDC(target) == nullptr};
    EXPECT_EQ(std::vector<bool>(std::begin(failures), std::end(failures)),
              (std::vector<bool>{false, true, true, false}));
}

// A row holds both ends of the translation: the errno given to the host call and the Win32 code it
// must become. Several errnos may share one code, as EACCES and EBUSY both give
// ERROR_ACCESS_DENIED here.
struct HostFault {
    const char* name;
    kt7test::CallFault fault;
    int error;
    std::function<bool()> failed;  // the Win32 call made on it reported failure
    DWORD lastError;
};

// The host's errno becomes the Win32 call's last error, as a real failure's.
TEST(HostCallFaults, ReachTheirWin32CallWithTheirReason) {
    TempDeviceRoot root;
    root.write("D/file.txt", "text");
    // Must stay empty, because the second run of the rmdir row really removes it.
    root.makeFolder("D/Empty");
    const HostFault faults[] = {
        {"open", callFault<&HostCalls::open>, EACCES,
         [] {
             crt::FILE* in = crt::_wfopen(u"\\D\\file.txt", u"r");
             if (in != nullptr) crt::fclose(in);
             return in == nullptr;
         },
         ERROR_ACCESS_DENIED},
        {"read", callFault<&HostCalls::read>, EIO,
         [] {
             crt::FILE* in = crt::_wfopen(u"\\D\\file.txt", u"r");
             // Only a stream that opened and then gave WEOF counts, so a failed open cannot pass
             // for a failed read. The second run reads the "t" of "text".
             const bool failed = in != nullptr && crt::fgetwc(in) == WEOF;
             if (in != nullptr) crt::fclose(in);
             return failed;
         },
         ERROR_GEN_FAILURE},
        {"rmdir", callFault<&HostCalls::rmdir>, EBUSY, [] { return !RemoveDirectoryW(u"\\D\\Empty"); },
         ERROR_ACCESS_DENIED},
        {"opendir", callFault<&HostCalls::opendir>, EACCES,
         [] {
             WIN32_FIND_DATAW entry{};
             const HANDLE search = FindFirstFileW(u"\\D\\*", &entry);
             if (search != INVALID_HANDLE_VALUE) FindClose(search);
             return search == INVALID_HANDLE_VALUE;
         },
         ERROR_ACCESS_DENIED},
    };
    for (const HostFault& fault : faults) {
        fault.fault(1, fault.error);
        SetLastError(0);
        EXPECT_TRUE(fault.failed()) << fault.name;
        EXPECT_EQ(GetLastError(), fault.lastError) << fault.name;
        EXPECT_FALSE(fault.failed()) << fault.name << " still fails after its one failure";
    }
    EXPECT_TRUE(root.exists("D/file.txt"));
}

}  // namespace
