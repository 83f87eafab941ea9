#pragma once
// Lock-free byte ring for exactly one producer (the read thread) and one
// consumer. Holds capacity - 1 bytes; indices are stored already reduced.

#include <atomic>
#include <cstdint>
#include <memory>

class KvRingBuffer {
public:
    static constexpr uint32_t kCapacity = 0x4000;

    KvRingBuffer();

    bool isEmpty() const;
    bool isFull() const;
    uint32_t size() const;
    // Stores as many of the bytes as fit; returns how many were stored.
    uint32_t put(const uint8_t* data, uint32_t len);
    // Takes up to len bytes (buffer may be null to discard); returns the count.
    uint32_t take(uint8_t* buffer, uint32_t len);

private:
    const uint32_t capacity = kCapacity;
    std::unique_ptr<uint8_t[]> storage;
    std::atomic<uint32_t> readIndex{0};
    std::atomic<uint32_t> writeIndex{0};
};
