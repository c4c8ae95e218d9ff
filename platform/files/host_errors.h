// Host errors (errno) seen through the device's last-error codes.
#pragma once

#include "platform/win32.h"

namespace platform::files {

constexpr DWORD ERROR_INVALID_NAME = 123;
constexpr DWORD ERROR_DIRECTORY = 267;

DWORD win32ErrorFromErrno(int hostError);

// Sets the last error from a host error and remembers the host error, so that
// FormatMessageW can give the host's own, more precise text for it.
void setLastErrorFromErrno(int hostError);

// Sets a last error that has no host error behind it.
void setLastErrorWithoutHostError(DWORD code);

// The host error behind `code` when it is the last error set from one on this
// thread; 0 otherwise.
int hostErrorBehind(DWORD code);

}  // namespace platform::files
