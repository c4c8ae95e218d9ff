// Names of the temporary files that replacements use, and the removal of
// those that a killed writer left behind.
#pragma once

#include <string>
#include <string_view>

namespace platform::files {

// A new name ".kt7-<pid>-<n>.tmp" in `folder`, unique within this process.
std::string temporaryName(const std::string& folder);

// Whether `name` has exactly that form.
bool isTemporaryName(std::string_view name);

// Removes from `folder` (not below it) every regular file with a temporary
// name that no writer holds locked. Links, folders and other names are never
// touched. Failures are ignored: what cannot be removed now goes next time.
void removeStaleTemporaries(const std::string& folder);

}  // namespace platform::files
