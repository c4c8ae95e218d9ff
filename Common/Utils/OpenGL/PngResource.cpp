/*
 * Finds a resource in a module and returns a pointer to its loaded bytes with their length.
 * Nothing is copied, so the caller must not free the bytes or use them after the module is
 * unloaded.
 */
#include "Common/Utils/OpenGL/PngResource.h"

#include <stdexcept>

OpenGL::ResourceBytes OpenGL::findPictureResource(HMODULE module, int resourceId, LPCWSTR resourceType) {
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(static_cast<UINT>(resourceId)), resourceType);
    if (resource == nullptr) throw std::runtime_error("Can't load image");
    const DWORD size = SizeofResource(module, resource);
    if (size == 0) throw std::runtime_error("Can't load image");
    const HGLOBAL data = LoadResource(module, resource);
    if (data == nullptr) throw std::runtime_error("Can't load image");
    return ResourceBytes{static_cast<const uint8_t*>(data), size};
}
