// A recording test window and message helpers for the platform's tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/testing.h"
#include "platform/win32.h"

namespace windowtest {

struct Received {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// What the test window procedure saw, and how it answers.
struct ProcedureLog {
    std::vector<Received> messages;
    LRESULT createResult = 0;
    bool paintValidates = true;
    std::u16string createdName;  // from WM_CREATE's CREATESTRUCTW
    int createdWidth = 0;
    int createdHeight = 0;
    bool existedDuringDestroy = false;
    bool throwOnDestroy = false;

    std::vector<UINT> ids() const {
        std::vector<UINT> result;
        for (const Received& received : messages) result.push_back(received.message);
        return result;
    }
    bool saw(UINT message) const {
        for (const Received& received : messages) {
            if (received.message == message) return true;
        }
        return false;
    }
};

inline ProcedureLog& log() {
    static ProcedureLog instance;
    return instance;
}

inline LRESULT testProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    log().messages.push_back(Received{window, message, wParam, lParam});
    switch (message) {
        case WM_CREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
            log().createdName = create->lpszName;
            log().createdWidth = create->cx;
            log().createdHeight = create->cy;
            return log().createResult;
        }
        case WM_DESTROY:
            log().existedDuringDestroy = IsWindow(window) != FALSE;
            if (log().throwOnDestroy) throw std::runtime_error("handler failed");
            return 0;
        case WM_PAINT:
            if (log().paintValidates) {
                PAINTSTRUCT paint;
                BeginPaint(window, &paint);
                EndPaint(window, &paint);
            }
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

inline constexpr const char16_t* className = u"KT7 Platform Test";

inline void registerTestClass() {
    WNDCLASSW existing{};
    if (GetClassInfoW(nullptr, className, &existing)) return;
    WNDCLASSW windowClass{};
    windowClass.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = testProcedure;
    windowClass.lpszClassName = className;
    ASSERT_NE(RegisterClassW(&windowClass), 0);
}

// Creates a visible test window; destroyed with the fixture.
inline HWND createTestWindow(int x, int y, int width, int height, bool visible,
                             const char16_t* title = u"KT7 test window") {
    registerTestClass();
    const DWORD style = (visible ? WS_VISIBLE : 0) | WS_SYSMENU;
    return CreateWindowExW(0, className, title, style, x, y, width, height, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// Every test starts from production settings and ends with its windows gone.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the platform tests need an X display";
        platform::testing::reset();
        log() = ProcedureLog{};
        // The platform is single-threaded: its X connection is opened here, on
        // the test's own thread, before any test starts a thread that plays the
        // user and touches it.
        ReleaseDC(nullptr, GetDC(nullptr));
    }
    void TearDown() override {
        for (HWND window : created_) {
            if (IsWindow(window)) DestroyWindow(window);
        }
        platform::testing::reset();
    }
    // A window that the X server shows (and so sends exposures for).
    HWND window(int x = 0, int y = 0, int width = 320, int height = 200,
                const char16_t* title = u"KT7 test window") {
        return keep(createTestWindow(x, y, width, height, true, title));
    }
    // A window that is never shown: only what the test does reaches it.
    HWND hiddenWindow() { return keep(createTestWindow(0, 0, 64, 64, false)); }

    HWND keep(HWND created) {
        if (created != nullptr) created_.push_back(created);
        return created;
    }

private:
    std::vector<HWND> created_;
};

constexpr UINT_PTR watchdogTimer = 0xD06;

// The next message for `window` other than paint, dispatched like the
// loader's loop does; fails the test instead of waiting past `limitMs`.
inline MSG nextMessage(HWND window, UINT limitMs = 3000) {
    SetTimer(window, watchdogTimer, limitMs, nullptr);
    MSG message{};
    for (;;) {
        const BOOL result = GetMessageW(&message, window, 0, 0);
        if (result <= 0) break;
        if (message.message == WM_TIMER && message.wParam == watchdogTimer) {
            ADD_FAILURE() << "no message within " << limitMs << " ms";
            break;
        }
        if (message.message != WM_PAINT) break;
        DispatchMessageW(&message);
    }
    KillTimer(window, watchdogTimer);
    return message;
}

// Handles what has arrived without waiting.
inline void pumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

inline double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace windowtest
