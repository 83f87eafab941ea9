#pragma once
// Winsock twin of KvSocketIO: owns one socket and its Winsock start-up,
// implements the options and binding, and makes every blocking socket call
// wakeable by close.
//
// Receives and sends are overlapped requests waited for beside the channel's
// wake-up events (a cancel's for receives, a close's for all), with a
// deadline or the socket's receive and send time-outs as the limit. Socket
// calls may run on several threads at once (the receiving thread, the
// writer, the closer). Each call holds a
// SocketUse while it touches the socket; closeImpl wakes the waiting calls
// and closes the socket only after the last one has left, so a handle value
// the system hands out again is never used by a late call.

#include "KvSocketIO.h"
#include "KvUseGate.h"
#include "KvWakeup_win.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class KvOverlappedRequest_win;

class KvSocketIO_win : public virtual KvSocketIO {
public:
    KvSocketIO_win();
    ~KvSocketIO_win() override;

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

    // The socket, kInvalidSocket while closed; for callers that read options
    // of their own. It stays valid only until the channel is closed. The two
    // time-outs must be set through the setters above: the channel waits with
    // the values it keeps.
    uintptr_t socketHandle() const { return gate.handle(); }

    static constexpr uintptr_t kInvalidSocket = ~static_cast<uintptr_t>(0);

protected:
    // Grants one socket call the socket until it goes out of scope.
    class SocketUse : public KvUseGate<uintptr_t>::Use {
    public:
        explicit SocketUse(KvSocketIO_win& owner) : Use(owner.gate) {}
        bool isValid() const { return handle() != kInvalidSocket; }
        uintptr_t socket() const { return handle(); }
        // closing(): the channel is being closed (isValid() is false then).
    };

    // Takes ownership of a freshly created socket.
    void adoptSocket(uintptr_t socket);
    // Wakes every waiting socket call, waits for them to leave and closes the
    // socket. Runs no callback; safe to call when already closed.
    void releaseSocket();

    // Waits for a pending receive (woken by a cancel or a close) or send
    // (woken by a close) for at most limitMs (INFINITE: no limit). Returns 0
    // when the request completed, otherwise the Winsock error it ended
    // with; a request that did not complete is cancelled and settled first,
    // and ends as WSAETIMEDOUT. A cancel's wake-up is used up by the wait it
    // ends.
    int finishRequest(KvOverlappedRequest_win& request, uintptr_t socket, bool receiving, unsigned long limitMs,
                      uint32_t* count, uint32_t* flags);
    // The socket's own receive and send time-outs, as limits for it.
    unsigned long receiveLimit() const { return waitLimit(receiveTimeoutMs.load()); }
    unsigned long sendLimit() const { return waitLimit(sendTimeoutMs.load()); }

    // The socket has an address of its own now (bind, or the first send).
    void markBound();
    // Until the first send binds it, a socket opened without a local address
    // can receive nothing: wait for that send, a cancel or a close, at most
    // limitMs.
    void waitUntilBound(unsigned long limitMs);

    // Parses strict dotted-decimal IPv4 text (four decimal parts 0 to 255,
    // no leading zeros, nothing else) into network byte order.
    static bool parseIPv4(const char* text, uint32_t* address);

    // Why one of the channel's wake-ups could not be made (GetLastError), 0
    // when all were: a socket without them could never be woken from a wait.
    int wakeupCreationError() const override;
    bool parseAddress(const char* text, uint32_t* address) const override { return parseIPv4(text, address); }
    int newDatagramSocket() override;
    int lastSocketError() const override;


private:
    bool setIntOption(int option, int value);
    bool setTimeoutOption(int option, int ms, std::atomic<uint32_t>* current);
    static unsigned long waitLimit(uint32_t ms);

    bool winsockStarted = false;

    // SO_RCVTIMEO and SO_SNDTIMEO in milliseconds, 0 = no limit. recvFrom's
    // caller sets the receive time-out and a write sets the send time-out;
    // an unchanged value costs no call.
    std::atomic<uint32_t> receiveTimeoutMs{0};
    std::atomic<uint32_t> sendTimeoutMs{0};
    std::mutex timeoutMutex;

    KvWakeup_win cancelWakeup;  // interruptReceive()
    KvWakeup_win closeWakeup;   // a close, until the socket is shut
    KvWakeup_win boundWakeup;   // the socket has a local address

    KvUseGate<uintptr_t> gate{kInvalidSocket};
};
