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
#include <chrono>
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

    // Receiving on the caller's thread. A caller that waits for reply after
    // reply (a transfer) spares the hand-off from the read thread to itself
    // on every datagram: takeOverReceiving() parks the read thread, the
    // caller then receives with receiveOnCaller(), which passes the input to
    // the read callback as the read thread would, and handBackReceiving()
    // lets the read thread go on. Input taken this way bypasses the receive
    // ring. takeOverReceiving() is false, and the read thread goes on, on a
    // channel that cannot receive on the caller or has no read thread.
    // One caller at a time; a new open hands receiving back.
    using Clock = std::chrono::steady_clock;
    bool takeOverReceiving();
    void handBackReceiving();
    bool isReceivingOnCaller() const { return callerReceives.load(); }
    // Waits until `deadline` for input and passes up to `datagrams` pieces
    // of it to the read callback. Returns how many were passed: 0 when the
    // time passed, the wait was interrupted or the channel is closing first;
    // -1 when the device failed, and the channel is closed then.
    virtual int receiveOnCaller(Clock::time_point deadline, int datagrams);
    // Ends a receiveOnCaller() that waits on another thread at once (a
    // cancel); nothing while the read thread receives.
    void interruptReceiveOnCaller();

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
    // What receiving on the caller needs of a channel: that it can at all,
    // and a wake-up for the caller's wait that can be set and cleared.
    virtual bool canReceiveOnCaller() const;
    virtual void wakeCallerReceive();
    virtual void clearCallerWake();
    // After the caller's wait was woken: clears the wake-up unless it
    // belongs to a stop or close, which must go on waking every wait.
    void consumeCallerWake();

    std::unique_ptr<KvRingBuffer> rxRing;
    std::atomic<int32_t> readThreadsStarted{0};
    std::atomic<int32_t> readThreadsEntered{0};
    std::atomic<int32_t> readThreadsExited{0};
    std::atomic<bool> stopRequested{false};
    std::atomic<int32_t> readBlockSize{kDefaultReadBlockSize};
    std::atomic<int32_t> closeThreadsStarted{0};
    std::atomic<int32_t> closeThreadsEntered{0};
    std::atomic<int32_t> closeThreadsExited{0};
    std::atomic<bool> callerReceives{false};

private:
    void readThreadFunc();
    void parkWhileCallerReceives();
    void closeThreadFunc();
    void storeChunk(const uint8_t* data, int len);
    // Counter changes and new input are announced under stateMutex so that a
    // waiter never misses them.
    void announce(std::atomic<int32_t>* counter = nullptr);
    template <typename Predicate>
    void waitUntil(Predicate done);

    std::mutex stateMutex;
    std::condition_variable stateChanged;
    std::atomic<bool> readThreadParked{false};
};
