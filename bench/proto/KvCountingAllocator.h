#pragma once
// Counts the heap allocations of this process while counting is on: every
// thread, malloc and operator new alike (operator new allocates through
// malloc). Linked into a benchmark only: it replaces the C library's
// allocator entry points for the whole program.

#include <cstdint>

// False where the allocator could not be replaced; the counts are then 0.
bool kvAllocationsCountable();
void kvStartCountingAllocations();
// The allocations since the start, counting on.
uint64_t kvAllocationsSoFar();
// The allocations since the start.
uint64_t kvStopCountingAllocations();
