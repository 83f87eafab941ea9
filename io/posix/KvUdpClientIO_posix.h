#pragma once
// BSD-socket twin of KvUdpClientIO: IPv4 datagram socket, one datagram per
// packet. Receives and sends wait in poll() on the socket and the channel's
// wake-ups, so closing from any thread ends them at once, and a cancel ends
// a receive.

#include "KvSocketIO_posix.h"
#include "KvUdpClientIO.h"

#include <cstdint>

class KvUdpClientIO_posix : public KvSocketIO_posix, public KvUdpClientIO {
public:
    KvUdpClientIO_posix() = default;

    int sendTo(const uint8_t* data, int len, uint32_t ip, uint16_t port) override;
    bool setBroadcast(bool on) override;

protected:
    int receiveFrom(uint8_t* buffer, int len, DatagramInfo* info) override;
    int receiveDatagram(uint8_t* buffer, int len, DatagramInfo* info, Clock::time_point deadline,
                        bool wait) override;

private:
    // receiveQueued() found no datagram waiting.
    static constexpr int kNothingQueued = -2;
    // One non-blocking recvfrom: the datagram's length, kDatagramTooLong,
    // kNothingQueued, or -1 when the call failed.
    static int receiveQueued(int fd, uint8_t* buffer, int len, DatagramInfo* info);
    int sendOnce(int fd, const uint8_t* data, int len, uint32_t ip, uint16_t port);
    // After a non-blocking send failed (errno): 1 to try again (interrupted,
    // or the socket has room again), 0 when the wait for room timed out or
    // was woken, -1 on any other failure. Receives wait before they read.
    int retryAfterFailedSend(int fd);
};
