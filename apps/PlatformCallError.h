// The error raised when a platform call that the work depends on fails.
#pragma once

#include <stdexcept>

#include "platform/win32.h"

// Carries its fixed message like any other error, and the platform's last
// error taken when it is raised, so a report can give the call's own reason
// however many calls run before the error is caught.
class PlatformCallError : public std::runtime_error {
public:
    explicit PlatformCallError(const char* message)
        : std::runtime_error(message), lastError_(GetLastError()) {}

    DWORD lastError() const { return lastError_; }

private:
    DWORD lastError_;
};
