#pragma once
// Common base of every real channel: a detached read thread that feeds the
// read callback and a receive ring, and a detached close thread through which
// a failing channel closes itself (the read thread cannot, since closing
// waits for the read thread to leave).
//
// Waits block on a condition variable instead of polling; a channel's device
// read is woken through wakeReadThread() when a stop is requested.

#include "KvIO.h"
#include "KvRingBuffer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

class KvThreadIO : public virtual KvIO {
public:
    static constexpr int kMaxReadBlockSize = 1024;
    static constexpr int kDefaultReadBlockSize = 64;

    KvThreadIO();
    ~KvThreadIO() override;

    // False when the system gives no thread; the reason is recorded as the
    // open's error.
    virtual bool startReadThread();
    virtual void stopReadThread();
    virtual void skipInput(int n);
    virtual void setReadBlockSize(int n);

    void StartCloseThread();

    // Stops the read thread and waits for a pending close thread; after it
    // nothing of this channel calls back until the next open. A channel
    // calls it from its own destructor while the parts that readImpl and
    // closeImpl use are still alive, an owner before it tears down what the
    // callbacks use.
    void shutdownThreads();

    void clearInput() override;
    using KvIO::read;
    int read(uint8_t* buffer, int len, uint32_t timeoutMs) override;

    int getReadBlockSize() const { return readBlockSize.load(); }
    bool isReadThreadRunning() const { return readThreadsStarted.load() != readThreadsExited.load(); }
    bool isCloseThreadPending() const { return closeThreadsStarted.load() != closeThreadsExited.load(); }
    uint32_t bufferedInput() const { return rxRing->size(); }

protected:
    // The last step of an open: starts the read thread, or closes the
    // channel again so that the open fails with the reason instead of
    // reporting a channel that never receives.
    bool startReadingOrClose();

    // Makes a device read that is blocked in readImpl return soon, so that the
    // read thread sees stopRequested. Channels whose readImpl waits on an
    // object of their own (a descriptor, an event) override it.
    virtual void wakeReadThread();


    std::unique_ptr<KvRingBuffer> rxRing;
    std::atomic<int32_t> readThreadsStarted{0};
    std::atomic<int32_t> readThreadsEntered{0};
    std::atomic<int32_t> readThreadsExited{0};
    std::atomic<bool> stopRequested{false};
    std::atomic<int32_t> readBlockSize{kDefaultReadBlockSize};
    std::atomic<int32_t> closeThreadsStarted{0};
    std::atomic<int32_t> closeThreadsEntered{0};
    std::atomic<int32_t> closeThreadsExited{0};

private:
    void readThreadFunc();
    void closeThreadFunc();
    void storeChunk(const uint8_t* data, int len);
    // Counter changes and new input are announced under stateMutex so that a
    // waiter never misses them.
    void announce(std::atomic<int32_t>* counter = nullptr);
    template <typename Predicate>
    void waitUntil(Predicate done);

    std::mutex stateMutex;
    std::condition_variable stateChanged;
};
