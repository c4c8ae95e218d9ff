/*
 * Replaces the global new and delete operators so that allocations pass through one helper, which
 * adds to a shared tally while a counting scope is open. Opening a scope clears the tally and
 * closing it stops the counting. Scopes do not nest, because they share one flag and one tally.
 */
#include "tests/rendering/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

bool counting = false;
AllocationCounts current;

void* allocate(std::size_t size, bool array) {
    if (counting) ++(array ? current.array : current.single);
    // malloc(0) may return null, which the throwing operators would report as bad_alloc.
    if (size == 0) size = 1;
    return std::malloc(size);
}

}  // namespace

CountingAllocations::CountingAllocations() {
    current = AllocationCounts{};
    counting = true;
}

CountingAllocations::~CountingAllocations() {
    counting = false;
}

AllocationCounts CountingAllocations::counts() const {
    return current;
}

void* operator new(std::size_t size) {
    if (void* memory = allocate(size, false)) return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* memory = allocate(size, true)) return memory;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, false);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, true);
}
// Each delete form must use free, because the memory comes from malloc in allocate.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
