// A loader window on a real X display with real EGL, driven by the manual
// clock: tests create it as the entry does and deliver its messages one at a
// time. Header-only: the shell and scene tests both use it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/LoaderWindow.h"
#include "app/WinMain.h"
#include "platform/testing/testing.h"
#include "tests/app/TestDevice.h"
#include "tests/app/TestPlatform.h"

namespace kt7test {

class LoaderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        startOnTheTestPlatform();
        device = std::make_unique<TestDevice>();
    }

    void TearDown() override {
        // Through the window's own destruction handler, so EGL is let go.
        if (handle != nullptr && IsWindow(handle)) DestroyWindow(handle);
        window.reset();
        platform::testing::reset();
        device.reset();
    }

    // Constructs and creates the window as the entry does; the creation
    // handler runs all its steps.
    bool createWindow() {
        window = std::make_unique<LoaderWindow>();
        window->module = GetModuleHandleW(nullptr);
        const PixelSize screen = primaryMonitorSize();
        RECT rect{0, 0, screen.width, screen.height};
        handle = window->Create(nullptr, rect, LoaderWindow::Title, WS_VISIBLE | WS_SYSMENU, 0);
        return handle != nullptr;
    }

    // Retrieves and dispatches one message; false when nothing is pending any
    // more (in virtual time, GetMessageW fails where it would wait for ever)
    // or the quit message came.
    bool deliverOne(MSG* delivered = nullptr) {
        MSG message{};
        const BOOL result = GetMessageW(&message, nullptr, 0, 0);
        if (result == 0 || result == -1) return false;
        TranslateMessage(&message);
        DispatchMessageW(&message);
        if (delivered != nullptr) *delivered = message;
        return true;
    }

    // Delivers messages until `done` holds; fails the test after `limit`
    // messages instead of looping on.
    template <class Condition>
    bool deliverUntil(Condition done, int limit = 1000) {
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            if (!deliverOne()) return done();
        }
        ADD_FAILURE() << "condition not reached after " << limit << " messages";
        return false;
    }

    template <class SceneType>
    SceneType* current() const {
        return window && window->scene ? dynamic_cast<SceneType*>(window->scene.get()) : nullptr;
    }

    bool timerRunning(UINT_PTR id) const { return platform::testing::timerRunning(handle, id); }

    std::unique_ptr<TestDevice> device;
    std::unique_ptr<LoaderWindow> window;
    HWND handle = nullptr;
};

// The loader window created over a device with both applications installed.
// Fixtures that build on it return from their SetUp on a fatal failure here.
class LoaderWithBothApplications : public LoaderFixture {
protected:
    void SetUp() override {
        LoaderFixture::SetUp();
        device->installBothApplications();
        ASSERT_TRUE(createWindow());
    }
};

}  // namespace kt7test
