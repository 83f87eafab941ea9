/*
 * Passes bytes between two threads through two indices: put stores only writeIndex, take stores
 * only readIndex. Each side copies first and then publishes its index with release order, which
 * the other side reads with acquire.
 */
#include "KvRingBuffer.h"

#include <algorithm>
#include <cstring>

KvRingBuffer::KvRingBuffer() : storage(new uint8_t[kCapacity]) {}

bool KvRingBuffer::isEmpty() const
{
    return readIndex.load(std::memory_order_acquire) == writeIndex.load(std::memory_order_acquire);
}

bool KvRingBuffer::isFull() const
{
    // One slot stays unused, since equal indices already mean empty.
    return (writeIndex.load(std::memory_order_acquire) + 1) % capacity
        == readIndex.load(std::memory_order_acquire);
}

uint32_t KvRingBuffer::size() const
{
    const uint32_t w = writeIndex.load(std::memory_order_acquire);
    const uint32_t r = readIndex.load(std::memory_order_acquire);
    // Adding capacity first keeps the unsigned difference from wrapping: w = 10 and r = 16380 give
    // 14.
    return (w + capacity - r) % capacity;
}

uint32_t KvRingBuffer::put(const uint8_t* data, uint32_t len)
{
    uint32_t w = writeIndex.load(std::memory_order_relaxed);
    const uint32_t r = readIndex.load(std::memory_order_acquire);
    const uint32_t room = (r + capacity - w - 1) % capacity;
    const uint32_t n = std::min(len, room);
    // Splits the copy at the end of the storage: with w = 16380 and n = 10, four bytes go there
    // and six to the start.
    const uint32_t first = std::min(n, capacity - w);
    std::memcpy(storage.get() + w, data, first);
    std::memcpy(storage.get(), data + first, n - first);
    writeIndex.store((w + n) % capacity, std::memory_order_release);
    return n;
}

uint32_t KvRingBuffer::take(uint8_t* buffer, uint32_t len)
{
    const uint32_t r = readIndex.load(std::memory_order_relaxed);
    const uint32_t w = writeIndex.load(std::memory_order_acquire);
    const uint32_t available = (w + capacity - r) % capacity;
    const uint32_t n = std::min(len, available);
    if (buffer != nullptr) {
        const uint32_t first = std::min(n, capacity - r);
        std::memcpy(buffer, storage.get() + r, first);
        std::memcpy(buffer + first, storage.get(), n - first);
    }
    // Frees the space only after the copy; stored earlier, it would let put overwrite bytes still
    // being read. A null buffer just moves the index.
    readIndex.store((r + n) % capacity, std::memory_order_release);
    return n;
}
