// Local memory blocks. Each block handed out is remembered, so freeing a
// pointer that is not one of ours (or freeing twice) fails cleanly instead
// of corrupting the heap.
#include <cstdlib>
#include <unordered_set>

#include "platform/system/real_calls.h"
#include "platform/win32.h"

namespace {

std::unordered_set<void*>& blocks() {
    static std::unordered_set<void*> live;
    return live;
}

}  // namespace

HLOCAL platform::real::LocalAlloc(UINT flags, SIZE_T bytes) {
    if ((flags & ~LPTR) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Every block is zero-filled: LMEM_ZEROINIT costs nothing extra here.
    void* block = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    blocks().insert(block);
    return block;
}

HLOCAL platform::real::LocalFree(HLOCAL memory) {
    if (memory == nullptr) return nullptr;
    if (blocks().erase(memory) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    std::free(memory);
    return nullptr;
}
