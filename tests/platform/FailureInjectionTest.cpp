// Every window-side call fails on request with the injected last error, and
// works again afterwards.
#include <functional>

#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

// Puts window-side calls through the same short cycle: arm one failure by name, see the call
// report it with the injected error, then see the same call succeed. A table pairs the name given
// to failCall with a lambda that makes the call. The entries share one window and its timer 9, so
// the loop restores both after each entry. LocalFree has its own test because its result shows
// whether the block survived.
class FailureInjectionTest : public WindowTest {};

struct FailingCall {
    const char* name;
    // The calls report failure as null, 0, FALSE or -1; the lambda turns each into true, so one
    // loop can check them alike.
    std::function<bool(HWND)> failed;  // true when the call reported failure
};

TEST_F(FailureInjectionTest, EachCallFailsWithTheInjectedError) {
    HWND target = hiddenWindow();
    ASSERT_NE(target, nullptr);
    // The KillTimer entry stops this timer. Without it, the call after the injected failure would
    // fail for a real reason.
    SetTimer(target, 9, 1000, nullptr);
    const FailingCall calls[] = {
        {"MonitorFromPoint",
         [](HWND) {
             return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY) == nullptr;
         }},
        {"GetMonitorInfoW",
         [](HWND) {
             MONITORINFO info{};
             info.cbSize = sizeof info;
             // MonitorFromPoint is not armed during this entry, so a failure here comes from
             // GetMonitorInfoW.
             return !GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
         }},
        {"RegisterClassW",
         [](HWND) {
             WNDCLASSW windowClass{};
             windowClass.lpfnWndProc = DefWindowProcW;
             windowClass.lpszClassName = u"KT7 Never Registered";
             if (RegisterClassW(&windowClass) == 0) return true;
             // Reached on the second, successful call: the class is removed again so that the
             // entry leaves no registration behind.
             UnregisterClassW(windowClass.lpszClassName, nullptr);
             return false;
         }},
        {"CreateWindowExW", [](HWND) { return createTestWindow(0, 0, 10, 10, false) == nullptr; }},
        {"SetWindowPos",
         [](HWND w) { return !SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }},
        {"SetForegroundWindow", [](HWND w) { return !SetForegroundWindow(w); }},
        {"GetClientRect",
         [](HWND w) {
             RECT rect;
             return !GetClientRect(w, &rect);
         }},
        {"BeginPaint",
         [](HWND w) {
             PAINTSTRUCT paint;
             return BeginPaint(w, &paint) == nullptr;
         }},
        {"SetTimer", [](HWND w) { return SetTimer(w, 4, 10, nullptr) == 0; }},
        {"KillTimer", [](HWND w) { return !KillTimer(w, 9); }},
        {"InvalidateRect", [](HWND w) { return !InvalidateRect(w, nullptr, FALSE); }},
        {"GetDC", [](HWND w) { return GetDC(w) == nullptr; }},
        {"ReleaseDC", [](HWND w) { return ReleaseDC(w, GetDC(w)) == 0; }},
        {"PostMessageW", [](HWND w) { return !PostMessageW(w, WM_USER, 0, 0); }},
        {"GetMessageW",
         [](HWND w) {
             // Gives the second, unarmed GetMessageW a message to return; with an empty queue it
             // would wait.
             PostMessageW(w, WM_USER, 0, 0);
             MSG message;
             return GetMessageW(&message, w, 0, 0) == -1;
         }},
        {"DestroyWindow", [](HWND w) { return !DestroyWindow(w); }},
        {"LocalAlloc",
         [](HWND) {
             HLOCAL block = LocalAlloc(LPTR, 8);
             LocalFree(block);
             return block == nullptr;
         }},
        {"GetModuleFileNameW",
         [](HWND) {
             WCHAR buffer[MAX_PATH];
             return GetModuleFileNameW(nullptr, buffer, MAX_PATH) == 0;
         }},
        {"MultiByteToWideChar",
         [](HWND) { return MultiByteToWideChar(CP_UTF8, 0, "a", 1, nullptr, 0) == 0; }},
    };
    constexpr DWORD injected = 0xBEEF;
    for (const FailingCall& call : calls) {
        // The count of 1 is used up by the first call below, which is why the second must work.
        platform::testing::failCall(call.name, 1, injected);
        SetLastError(0);
        EXPECT_TRUE(call.failed(target)) << call.name;
        EXPECT_EQ(GetLastError(), injected) << call.name;
        EXPECT_FALSE(call.failed(target)) << call.name << " still fails after its one injected failure";
        // The second DestroyWindow really destroys the target, so later entries need a new one.
        if (!IsWindow(target)) target = hiddenWindow();
        SetTimer(target, 9, 1000, nullptr);
    }
}

TEST_F(FailureInjectionTest, ARefusedLocalFreeKeepsTheBlock) {
    void* block = LocalAlloc(LPTR, 16);
    platform::testing::failCall("LocalFree", 1, ERROR_INVALID_HANDLE);
    EXPECT_EQ(LocalFree(block), block);
    // LocalFree returns the block on failure and null on success. This second call shows that the
    // block was still allocated and also releases it.
    EXPECT_EQ(LocalFree(block), nullptr);
}

}  // namespace
