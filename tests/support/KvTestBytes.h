#pragma once
// Test data and a one-shot event for the tests of every platform (no Qt).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

// Bytes that differ from run to run of the seed and from their neighbours,
// so a lost, repeated or shifted piece shows. The same seed gives the same
// bytes.
inline std::vector<uint8_t> kvTestPatternBytes(std::size_t count, uint32_t seed = 0)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(random() & 0xFF);
    return bytes;
}

// Set once, waited for by any number of threads.
class KvOneShot {
public:
    void set()
    {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
    bool isSet()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return done;
    }
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [this] { return done; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
};
