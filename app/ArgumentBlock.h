// Size limits of the block that splitCommandLine hands out.
//
// The block holds `count` argument pointers, the argument texts and one
// pointer-sized spare slot. Its total size must fit a signed 32-bit size, as on
// the device; with 8-byte pointers the limits are those of the device's 4-byte
// pointers scaled to the pointer size, so no size computation can overflow.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::uint64_t MaxArgumentBlockBytes = 0x7FFFFFFF;

// Whether `count` arguments whose texts need `textBytes` bytes fit one block.
constexpr bool argumentBlockFits(std::uint64_t count, std::uint64_t textBytes) {
    constexpr std::uint64_t pointer = sizeof(void*);
    if (count > MaxArgumentBlockBytes / pointer - 2) return false;
    return textBytes <= MaxArgumentBlockBytes - pointer - pointer * count;
}

constexpr std::size_t argumentBlockSize(std::uint64_t count, std::uint64_t textBytes) {
    return static_cast<std::size_t>(sizeof(void*) * count + textBytes + sizeof(void*));
}
