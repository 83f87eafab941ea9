#pragma once
// BSD-socket twin of KvUdpClientIO: IPv4 datagram socket, one datagram per
// packet. Receives and sends wait in poll() on the socket and the channel's
// wake-up, so closing from any thread ends them at once.

#include "KvSocketIO_posix.h"
#include "KvUdpClientIO.h"

#include <cstdint>

class KvUdpClientIO_posix : public KvSocketIO_posix, public KvUdpClientIO {
public:
    KvUdpClientIO_posix() = default;
    ~KvUdpClientIO_posix() override;

    int sendTo(const uint8_t* data, int len, uint32_t ip, uint16_t port) override;
    int recvFrom(uint8_t* buffer, int len, uint32_t* fromIp, uint16_t* fromPort) override;
    bool setBroadcast(bool on) override;

protected:
    bool canReceiveOnCaller() const override { return true; }
    int receiveDatagram(uint8_t* buffer, int len, uint32_t* fromIp, Clock::time_point deadline, bool wait) override;

private:
    // One non-blocking recvfrom: the datagram's length, or one of these.
    enum QueuedReceive { TooLong = -1, NothingQueued = -2, CallFailed = -3 };
    static int receiveQueued(int fd, uint8_t* buffer, int len, uint32_t* fromIp, uint16_t* fromPort);
    int sendOnce(int fd, const uint8_t* data, int len, uint32_t ip, uint16_t port);
    // After a non-blocking send failed (errno): 1 to try again (interrupted,
    // or the socket has room again), 0 when the wait for room timed out or
    // was woken, -1 on any other failure. Receives wait before they read.
    int retryAfterFailedSend(int fd) const;
};
