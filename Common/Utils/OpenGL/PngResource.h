// Finding a PNG resource's bytes in a module, with the loader's one error.
#pragma once

#include <cstdint>

#include "platform/win32.h"

namespace OpenGL {

struct ResourceBytes {
    const uint8_t* data;
    DWORD size;
};

// The bytes of resource `resourceId` (low 16 bits) of type `resourceType`:
// FindResourceW, SizeofResource, LoadResource in that order. Raises "Can't
// load image" when there is no such resource, it is empty or it cannot be
// loaded.
ResourceBytes findPictureResource(HMODULE module, int resourceId, LPCWSTR resourceType);

}  // namespace OpenGL
