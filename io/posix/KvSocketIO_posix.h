#pragma once
// BSD-socket twin of KvSocketIO: owns one descriptor, implements the options
// and binding, and makes every blocking socket call wakeable by close, and
// every receive by interruptReceive().
//
// Socket calls may run on several threads at once (the receiving thread,
// the writer, the closer). Each call holds a
// SocketUse while it touches the descriptor; closeImpl wakes the waiting
// calls and closes the descriptor only after the last one has left, so a
// number that the system hands out again is never used by a late call.

#include "KvSocketIO.h"
#include "KvUseGate.h"
#include "KvWakeup_posix.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class KvSocketIO_posix : public virtual KvSocketIO {
public:
    KvSocketIO_posix() = default;
    ~KvSocketIO_posix() override;

    bool isOpen() override;
    void closeImpl() override;
    void sleepMs(int ms) override;
    void interruptReceive() override;

    bool bindImpl(const char* addr, uint16_t port) override;
    bool setLinger(bool on, uint16_t seconds) override;
    bool setReuseAddress(bool on) override;
    bool setSendBufferSize(int bytes) override;
    bool setReceiveBufferSize(int bytes) override;
    bool setReceiveTimeout(int ms) override;
    bool setSendTimeout(int ms) override;

    // The descriptor, -1 while closed; for callers that set options of
    // their own. It stays valid only until the channel is closed. The two
    // time-outs must be set through the setters above: the channel keeps
    // them to wait in poll() and to skip setting an unchanged value.
    int socketDescriptor() const { return gate.handle(); }

protected:
    // Grants one socket call the descriptor until it goes out of scope.
    class SocketUse : public KvUseGate<int>::Use {
    public:
        explicit SocketUse(KvSocketIO_posix& owner) : Use(owner.gate) {}
        // -1 when the channel is closed or being closed.
        int fd() const { return handle(); }
    };

    // Takes ownership of a freshly created descriptor.
    void adoptSocket(int fd);
    // Wakes every waiting socket call, waits for them to leave and closes the
    // descriptor. Runs no callback; safe to call when already closed.
    void releaseSocket();
    // Waits until fd has input, a cancel or a close wakes the wait, or
    // deadline passes. A cancel's wake-up is used up by the wait it ends.
    KvWakeup_posix::WaitResult waitToReceiveUntil(int fd, KvWakeup_posix::Clock::time_point deadline);
    // Waits until fd is ready for events, a close (or, receiving, a cancel)
    // wakes the wait, or the socket's receive (POLLIN) or send (POLLOUT)
    // time-out passes.
    KvWakeup_posix::WaitResult waitForSocket(int fd, short events);

    // Why the channel's wake-up could not be made (errno), 0 when it was: a
    // socket without one could never be woken from a wait.
    int wakeupCreationError() const override;
    bool parseAddress(const char* text, uint32_t* address) const override { return parseIPv4(text, address); }
    int newDatagramSocket() override;
    int lastSocketError() const override { return errno; }

    // Parses strict dotted-decimal IPv4 text into network byte order.
    static bool parseIPv4(const char* text, uint32_t* address);

private:
    bool setIntOption(int option, int value);
    bool setTimeoutOption(int option, int ms, std::atomic<unsigned int>* current);

    // SO_RCVTIMEO and SO_SNDTIMEO of the socket in milliseconds, 0 = no
    // limit. recvFrom's caller sets the receive time-out and a write sets
    // the send time-out; an unchanged value costs no call.
    std::atomic<unsigned int> receiveTimeoutMs{0};
    std::atomic<unsigned int> sendTimeoutMs{0};
    std::mutex timeoutMutex;

    // One wake-up for each reason to end a wait, so that neither is used up
    // by a wait meant for the other.
    KvWakeup_posix cancelWakeup;  // interruptReceive()
    KvWakeup_posix closeWakeup;   // a close, until the socket is shut
    KvUseGate<int> gate{-1};
};
