#pragma once
// Records what a channel hands to its read and close callbacks, on whatever
// thread they run, and lets a test receive or wait for it.

#include "KvIO.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class KvCallbackRecorder {
public:
    static void onData(const uint8_t* data, int32_t len, void* self)
    {
        auto* recorder = static_cast<KvCallbackRecorder*>(self);
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->received.insert(recorder->received.end(), data, data + len);
        recorder->chunks.push_back(len);
        recorder->changed.notify_all();
    }

    static void onClosed(void* self)
    {
        auto* recorder = static_cast<KvCallbackRecorder*>(self);
        std::lock_guard<std::mutex> lock(recorder->mutex);
        ++recorder->closes;
        recorder->changed.notify_all();
    }

    void attachTo(KvIO& channel)
    {
        channel.setReadCallback(&KvCallbackRecorder::onData, this);
        channel.setCloseCallback(&KvCallbackRecorder::onClosed, this);
    }

    // Receives on this thread from a channel this recorder is attached to
    // until count bytes have been passed on, the limit passes or the channel
    // ends (its receive gives -1).
    bool receiveBytes(KvIO& channel, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const KvIO::Clock::time_point deadline = KvIO::Clock::now() + limit;
        while (bytes().size() < count && KvIO::Clock::now() < deadline) {
            if (channel.receive(deadline, 64) < 0)
                break;
        }
        return bytes().size() >= count;
    }

    bool waitForBytes(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return received.size() >= count; });
    }

    bool waitForCloses(int count, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] { return closes >= count; });
    }

    bool waitForClose(std::chrono::milliseconds limit = std::chrono::seconds(5)) { return waitForCloses(1, limit); }

    std::vector<uint8_t> bytes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    std::vector<int> chunkSizes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return chunks;
    }

    int chunkCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return static_cast<int>(chunks.size());
    }

    int closeCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return closes;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint8_t> received;
    std::vector<int> chunks;
    int closes = 0;
};
