#pragma once
// Winsock twin of KvUdpClientIO: IPv4 datagram socket, one datagram per
// packet. Receives and sends are overlapped requests that wait beside the
// channel's wake-ups, so closing from any thread ends them at once.

#include "KvSocketIO_win.h"
#include "KvUdpClientIO.h"

#include <cstdint>

class KvUdpClientIO_win : public KvSocketIO_win, public KvUdpClientIO {
public:
    KvUdpClientIO_win() = default;

    int sendTo(const uint8_t* data, int len, uint32_t ip, uint16_t port) override;
    bool setBroadcast(bool on) override;

    // What recvFrom makes of a Winsock error: 0 for "nothing arrived" (an
    // interrupted or timed-out receive, an unbound socket, the port-unreachable
    // report an earlier datagram drew), -1 for everything else, an oversized
    // datagram included.
    static int receiveErrorResult(int wsaError);

protected:
    // An oversized datagram (WSAEMSGSIZE) gives kDatagramTooLong; Winsock
    // does not tell its whole length.
    int receiveFrom(uint8_t* buffer, int len, DatagramInfo* info) override;
    // An overlapped receive on the caller's thread, given up at the
    // deadline (at once when `wait` is false), a cancel or a close.
    int receiveDatagram(uint8_t* buffer, int len, DatagramInfo* info, Clock::time_point deadline,
                        bool wait) override;

private:
    // What receiveFrom() and receiveDatagram() share: one overlapped receive
    // waited for at most limitMs. The datagram's length, kDatagramTooLong,
    // or -1 with the Winsock error in *wsaError.
    int receiveWithin(uint8_t* buffer, int len, DatagramInfo* info, unsigned long limitMs, int* wsaError);
};
