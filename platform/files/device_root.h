// The device's file system lives under one host directory, the device root.
// Device paths "\A\B" and "A\B" both name ROOT/A/B.
#pragma once

#include <string>

namespace platform {

// Sets the host directory that holds the device's file system ("/" unless
// the program was given --root). Returns false when it is not a directory.
bool setDeviceRoot(const std::string& hostDirectory);
const std::string& deviceRoot();

// The host path of a device path (backslashes or slashes, absolute or
// relative to the device root).
std::string hostPath(const std::u16string& devicePath);

}  // namespace platform
