#pragma once
// Platform-neutral UDP client: one datagram per packet to a remote IPv4
// address and port. open() makes the printer's channel, whose receive()
// passes on only the datagrams from the printer's address and port and
// drops one too long for its buffer without closing; create() makes the
// socket only, for callers that take everybody's datagrams with recvFrom
// on a thread of their own.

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
    // socket address; stored only when a datagram named them. A datagram
    // longer than len gives -1; its sender is still stored.
    int recvFrom(uint8_t* buffer, int len, uint32_t* fromIp, uint16_t* fromPort);
    virtual bool setBroadcast(bool on);

    // Told of a datagram from the printer that was longer than the receive
    // buffer and so dropped: its whole length, or 0 where the system does
    // not tell it. Called on the thread that received it. Set it before the
    // channel opens.
    using OversizedCallback = void (*)(int32_t length, void* userData);
    void setOversizedCallback(OversizedCallback fn, void* userData);

    bool openImpl(const char* name) override;
    int writeImpl(const uint8_t* data, int len, uint32_t timeoutMs) override;

    uint32_t getRemoteIp() const { return remoteIp; }
    uint16_t getRemotePort() const { return remotePort; }

protected:
    // Makes the socket for a new peer, bound locally when an address or port
    // is given; an open channel is closed first. Only dotted-decimal IPv4 is
    // understood: anything else is refused before a socket exists, so
    // nothing is ever sent to a made-up address.
    bool createSocket(const char* localAddr, uint16_t localPort, const char* remoteAddr, uint16_t remotePort);

    // Who sent a datagram a receive took, and how long it was. The backend
    // fills it only when a datagram was taken, oversized ones included.
    struct DatagramInfo {
        uint32_t ip = 0;     // network byte order
        uint16_t port = 0;   // network byte order, as in the socket address
        int32_t length = 0;  // the whole length; 0 where the system does not tell it
    };
    // What the backend's receives return for a datagram longer than len, so
    // that the channel can drop it without taking it for a failed socket.
    static constexpr int kDatagramTooLong = -3;

    // One receive within the socket's receive time-out: the datagram's
    // length, 0 when none came, kDatagramTooLong, or -1 when the socket
    // failed. recvFrom() receives through it.
    virtual int receiveFrom(uint8_t* buffer, int len, DatagramInfo* info);
    // One datagram, waiting first for one until deadline when `wait` is
    // true: its length, kNoInput (the time passed, the wait was interrupted
    // or the channel is closing, or none was queued), kDatagramTooLong, or
    // -1 when the socket failed.
    virtual int receiveDatagram(uint8_t* buffer, int len, DatagramInfo* info, Clock::time_point deadline,
                                bool wait);
    // The printer's datagrams only, through receiveDatagram().
    int receivePiece(uint8_t* buffer, int len, Clock::time_point deadline, bool wait) override;

    uint32_t remoteIp = 0;    // network byte order
    uint16_t remotePort = 0;  // host byte order

private:
    // What the channel passes on of one datagram it took: its length when it
    // is the printer's, 0 for anybody else's and for an oversized one from
    // the printer (which is reported), -1 when the socket failed.
    int keepPrintersDatagram(int received, const DatagramInfo& info);
    bool isFromPrinter(const DatagramInfo& info) const;

    std::atomic<OversizedCallback> onOversized{nullptr};
    std::atomic<void*> onOversizedData{nullptr};
};
