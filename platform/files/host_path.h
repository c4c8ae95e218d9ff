// Device paths turned into host paths under the device root.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32.h"

namespace platform::files {

// The host path of a device path given as UTF-8 bytes: separators "\" and "/"
// both split, "." is dropped and ".." never climbs above the device root.
std::string hostPathFromUtf8(std::string_view devicePath);

// The host path of a wide device path. False (with the last error set) for a
// null path or one that has no UTF-8 form.
bool toHostPath(LPCWSTR devicePath, std::string& hostPath);

}  // namespace platform::files
