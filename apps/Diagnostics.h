// Failures the loader deliberately carries on after still leave a trace.
#pragma once

#include <string>

// Writes "kt7-loader: <what> <path>: <system text of GetLastError()>" as one
// line to the debug output.
void reportQuietFailure(const std::u16string& what, const std::u16string& path);
