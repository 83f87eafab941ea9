/*
 * Replaces the C allocation functions on glibc so that calls made between a start and a stop can
 * be counted, while the work itself goes on to glibc's allocator. The allocating entry points pass
 * through noteAllocation(), which reads one process-wide flag and bumps one process-wide counter,
 * so calls from different threads land in the same total. Without glibc the control functions are
 * stubs that report counting as unavailable.
 */
#include "KvCountingAllocator.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__GLIBC__)

// glibc's own allocator under its internal names: the replacements below
// count and hand every call on to it.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

std::atomic<bool> counting{false};
std::atomic<uint64_t> allocations{0};

inline void noteAllocation()
{
    // Relaxed order is enough, as the counter publishes no other data.
    if (counting.load(std::memory_order_relaxed))
        allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" void* malloc(size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc(block, size);
}

extern "C" void* memalign(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** block, size_t alignment, size_t size) noexcept
{
    noteAllocation();
    // With 8-byte pointers, 4 is too small and 24 fails because 24 & 23 is 16; the rejected call
    // has still been counted.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* allocated = __libc_memalign(alignment, size);
    if (allocated == nullptr)
        return ENOMEM;
    *block = allocated;
    return 0;
}

extern "C" void free(void* block) noexcept
{
    __libc_free(block);
}

bool kvAllocationsCountable() { return true; }

void kvStartCountingAllocations()
{
    // Zeroed before the flag goes up, so that calls counted under the new flag are not wiped.
    allocations.store(0);
    counting.store(true);
}

uint64_t kvAllocationsSoFar()
{
    return allocations.load();
}

uint64_t kvStopCountingAllocations()
{
    counting.store(false);
    return allocations.load();
}

#else

bool kvAllocationsCountable() { return false; }
void kvStartCountingAllocations() {}
uint64_t kvAllocationsSoFar() { return 0; }
uint64_t kvStopCountingAllocations() { return 0; }

#endif
