// A real window with a current GL context and the loader's drawing context
// sized to it; debug output is captured for the checks of the reports.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Common/Utils/OpenGL/OglDrawingContext.h"
#include "platform/resources/resources_testing.h"
#include "platform/testing/testing.h"
#include "tests/support/GlTestContext.h"

class GlFixture : public ::testing::Test {
protected:
    void SetUp() override {
        gl = std::make_unique<GlTestContext>();
        drawing.setViewSize(gl->width(), gl->height());
    }
    void TearDown() override {
        platform::testing::reset();
        platform::testing::clearAddedResources();
    }

    // Fills the whole view with one colour, outside any frame.
    static void clearTo(uint8_t red, uint8_t green, uint8_t blue) {
        glClearColor(red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    std::unique_ptr<GlTestContext> gl;
    OglDrawingContext drawing;
};

// Runs `action` and returns what it wrote to the debug output (stderr).
template <typename Action>
std::string debugOutputOf(Action&& action) {
    ::testing::internal::CaptureStderr();
    try {
        action();
    } catch (...) {
        const std::string output = ::testing::internal::GetCapturedStderr();
        throw;
    }
    return ::testing::internal::GetCapturedStderr();
}

// The message of the std::exception `action` raises; "" when none.
template <typename Action>
std::string errorOf(Action&& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}
