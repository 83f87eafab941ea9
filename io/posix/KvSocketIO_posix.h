#pragma once
// BSD-socket twin of KvSocketIO: owns one descriptor, implements the options
// and binding, and makes every blocking socket call wakeable by close.
//
// Socket calls may run on several threads at once (the read thread or a
// caller's receive thread, the writer, the closer). Each call holds a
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
    bool startReadThread() override;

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
    void wakeReadThread() override;
    // The caller's receive waits on the same wake-up as every socket call,
    // so a close still ends it at once.
    void wakeCallerReceive() override;
    void clearCallerWake() override;
    KvWakeup_posix::WaitResult waitForSocketUntil(int fd, short events, KvWakeup_posix::Clock::time_point deadline) const
    {
        return wakeup.waitUntil(fd, events, deadline);
    }

    // Waits until fd is ready for events, the channel is woken, or the
    // socket's receive (POLLIN) or send (POLLOUT) time-out passes.
    KvWakeup_posix::WaitResult waitForSocket(int fd, short events) const;

    // Why the channel's wake-up could not be made (errno), 0 when it was: a
    // socket without one could never be woken from a wait.
    int wakeupCreationError() const override { return wakeup.creationError(); }
    bool parseAddress(const char* text, uint32_t* address) const override { return parseIPv4(text, address); }
    int newDatagramSocket() override;
    int lastSocketError() const override { return errno; }

    // Parses strict dotted-decimal IPv4 text into network byte order.
    static bool parseIPv4(const char* text, uint32_t* address);

private:
    bool setIntOption(int option, int value);
    bool setTimeoutOption(int option, int ms, std::atomic<unsigned int>* current);

    // SO_RCVTIMEO and SO_SNDTIMEO of the socket in milliseconds, 0 = no
    // limit. The read thread sets the receive time-out before every receive
    // and a write sets the send time-out; an unchanged value costs no call.
    std::atomic<unsigned int> receiveTimeoutMs{0};
    std::atomic<unsigned int> sendTimeoutMs{0};
    std::mutex timeoutMutex;

    KvWakeup_posix wakeup;
    KvUseGate<int> gate{-1};
};
