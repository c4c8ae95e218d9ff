// Test seam: resources that tests add beside the table compiled into the
// program (a broken picture, a resource of another type). Production code
// never calls this.
#pragma once

#include <string>
#include <vector>

#include "platform/win32.h"

namespace platform::testing {

// Adds a resource that FindResourceW finds after the compiled ones.
void addResource(WORD id, const std::u16string& type, std::vector<unsigned char> bytes);
// Removes every resource added by addResource.
void clearAddedResources();

}  // namespace platform::testing
