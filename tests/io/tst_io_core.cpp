#include "KvRingBuffer.h"

#include <gtest/gtest.h>

TEST(RingBuffer, HoldsOneLessThanItsCapacity)
{
    KvRingBuffer ring;
    std::vector<uint8_t> bytes(KvRingBuffer::kCapacity, 0x42);
    EXPECT_EQ(ring.put(bytes.data(), static_cast<uint32_t>(bytes.size())), KvRingBuffer::kCapacity - 1);
    EXPECT_TRUE(ring.isFull());
    uint8_t b = 0;
    EXPECT_EQ(ring.take(&b, 1), 1u);
    EXPECT_FALSE(ring.isFull());
}
