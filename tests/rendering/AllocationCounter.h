// Counts the program's operator new calls while a counting scope is open.
#pragma once

#include <cstddef>

struct AllocationCounts {
    std::size_t single = 0;  // operator new: objects, shared pointer counts
    std::size_t array = 0;   // operator new[]: among others, object pool blocks
};

class CountingAllocations {
public:
    CountingAllocations();
    ~CountingAllocations();
    AllocationCounts counts() const;
};
