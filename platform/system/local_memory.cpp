// Local memory blocks. Each block handed out is remembered, so freeing a
// pointer that is not one of ours (or freeing twice) fails cleanly instead
// of corrupting the heap.
#include <cstdlib>
#include <unordered_set>

#include "platform/testing/injection.h"
#include "platform/win32.h"

namespace {

std::unordered_set<void*>& blocks() {
    static std::unordered_set<void*> live;
    return live;
}

}  // namespace

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
    if (platform::detail::injectedFailure("LocalAlloc")) return nullptr;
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

HLOCAL LocalFree(HLOCAL memory) {
    if (platform::detail::injectedFailure("LocalFree")) return memory;
    if (memory == nullptr) return nullptr;
    if (blocks().erase(memory) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return memory;
    }
    std::free(memory);
    return nullptr;
}
