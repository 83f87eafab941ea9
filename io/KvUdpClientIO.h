#pragma once
// Platform-neutral UDP client: one datagram per packet to a remote IPv4
// address and port. open() runs the read thread; create() makes the socket
// only, for callers that receive with recvFrom on a thread of their own.

#include "KvSocketIO.h"

#include <cstdint>

class KvUdpClientIO : public virtual KvSocketIO {
public:
    static constexpr uint16_t kDefaultPrinterPort = 5100;

    using KvIO::open;
    virtual bool open(const char* localAddr, uint16_t localPort, const char* remoteAddr,
                      uint16_t remotePort);
    virtual bool open(const wchar_t* localAddr, uint16_t localPort, const wchar_t* remoteAddr,
                      uint16_t remotePort);
    virtual bool openUdpImpl(const char* localAddr, uint16_t localPort, const char* remoteAddr,
                             uint16_t remotePort);
    virtual bool createImpl(const char* localAddr, uint16_t localPort, const char* remoteAddr,
                            uint16_t remotePort);
    virtual bool create(const char* localAddr, uint16_t localPort, const char* remoteAddr,
                        uint16_t remotePort);
    virtual bool create(const wchar_t* localAddr, uint16_t localPort, const wchar_t* remoteAddr,
                        uint16_t remotePort);
    // ip in network byte order, port in host byte order.
    virtual int sendTo(const uint8_t* data, int len, uint32_t ip, uint16_t port);
    // Sender's ip and port both in network byte order, as they stand in the
    // socket address. A datagram longer than len gives -1; its sender is
    // still stored, so the receive path can tell a stranger's from the peer's.
    virtual int recvFrom(uint8_t* buffer, int len, uint32_t* fromIp, uint16_t* fromPort);
    virtual bool setBroadcast(bool on);

    // Receives on the caller's thread with receiveDatagram(); datagrams
    // from any host but the printer are dropped, as on the read thread.
    int receiveOnCaller(Clock::time_point deadline, int datagrams) override;

    bool openImpl(const char* name) override;
    int writeImpl(const uint8_t* data, int len, uint32_t timeoutMs) override;
    int readImpl(uint8_t* buffer, int len, uint32_t timeoutMs, const CancelFlag* cancel) override;

    uint32_t getRemoteIp() const { return remoteIp; }
    uint16_t getRemotePort() const { return remotePort; }

protected:
    // Makes the socket for a new peer, bound locally when an address or port
    // is given; an open channel is closed first. Only dotted-decimal IPv4 is
    // understood: anything else is refused before a socket exists, so
    // nothing is ever sent to a made-up address.
    bool createSocket(const char* localAddr, uint16_t localPort, const char* remoteAddr, uint16_t remotePort);

    // What receiveDatagram() returns when no datagram came: the time
    // passed, the wait was woken, or (wait false) none was queued.
    static constexpr int kNoDatagram = -2;
    // One datagram for the caller, waiting first for one until deadline when
    // `wait` is true: its length, kNoDatagram, or -1 when the socket failed
    // or the datagram was longer than len (its sender is stored as by
    // recvFrom, in network byte order).
    virtual int receiveDatagram(uint8_t* buffer, int len, uint32_t* fromIp, Clock::time_point deadline, bool wait);

    uint32_t remoteIp = 0;    // network byte order
    uint16_t remotePort = 0;  // host byte order

private:
    // The caller's receive buffer, as large as the read thread's.
    uint8_t callerBuffer[kMaxReadBlockSize] = {};
};
