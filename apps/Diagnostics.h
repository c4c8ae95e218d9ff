// Failures the loader deliberately carries on after still leave a trace.
#pragma once

#include <string>

#include "platform/win32.h"

// Writes "kt7-loader: <what> <path>: <system text of reason>" as one line to
// the debug output; the path is left out when empty.
void reportQuietFailure(const std::u16string& what, const std::u16string& path, DWORD reason);
// The same for the platform call that has just failed: the reason is
// GetLastError().
void reportQuietFailure(const std::u16string& what, const std::u16string& path);
// Writes "kt7-loader: <what>" for an error no platform call gave a reason for.
void reportQuietError(const std::u16string& what);
