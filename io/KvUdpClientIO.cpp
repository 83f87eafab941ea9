#include "KvUdpClientIO.h"

#include <cstring>

namespace {

// A port in host byte order as it stands in a socket address: high byte first.
uint16_t portOnTheWire(uint16_t port)
{
    const uint8_t bytes[2] = {static_cast<uint8_t>(port >> 8), static_cast<uint8_t>(port & 0xFF)};
    uint16_t wire = 0;
    std::memcpy(&wire, bytes, sizeof wire);
    return wire;
}

}  // namespace

bool KvUdpClientIO::open(const char* localAddr, uint16_t localPort, const char* remoteAddr,
                         uint16_t remotePort_)
{
    return openUdpImpl(localAddr, localPort, remoteAddr, remotePort_);
}

bool KvUdpClientIO::open(const wchar_t* localAddr, uint16_t localPort, const wchar_t* remoteAddr,
                         uint16_t remotePort_)
{
    KvNarrowText local(localAddr);
    KvNarrowText remote(remoteAddr);
    return openUdpImpl(local.c_str(), localPort, remote.c_str(), remotePort_);
}

bool KvUdpClientIO::createSocket(const char* localAddr, uint16_t localPort, const char* remoteAddr,
                                 uint16_t remotePort_)
{
    uint32_t remote = 0;
    if (!parseAddress(remoteAddr, &remote))
        return false;
    const bool hasLocalAddress = localAddr != nullptr && localAddr[0] != '\0';
    uint32_t unused = 0;
    if (hasLocalAddress && !parseAddress(localAddr, &unused))
        return false;

    // A second socket must not replace the first unnoticed.
    if (isOpen())
        close();
    if (const int wakeupError = wakeupCreationError()) {
        noteOpenError(wakeupError, nullptr);
        return false;
    }
    if (const int socketError = newDatagramSocket()) {
        noteOpenError(socketError, nullptr);
        return false;
    }
    if ((hasLocalAddress || localPort != 0) && !bindImpl(localAddr, localPort)) {
        const int refusal = lastSocketError();
        close();
        noteOpenError(refusal, nullptr);
        return false;
    }
    noteOpenError(0, nullptr);
    remoteIp = remote;
    remotePort = remotePort_;
    return true;
}

bool KvUdpClientIO::createImpl(const char* localAddr, uint16_t localPort, const char* remoteAddr,
                               uint16_t remotePort_)
{
    return createSocket(localAddr, localPort, remoteAddr, remotePort_);
}

bool KvUdpClientIO::openUdpImpl(const char* localAddr, uint16_t localPort, const char* remoteAddr,
                                uint16_t remotePort_)
{
    if (!createSocket(localAddr, localPort, remoteAddr, remotePort_))
        return false;
    setReuseAddress(true);
    // No SO_BROADCAST: a printer's channel talks to one printer; only the
    // search's own sockets may broadcast.
    setReceiveBlockSize(kMaxReceiveBlock);
    return isOpen();
}

bool KvUdpClientIO::create(const char* localAddr, uint16_t localPort, const char* remoteAddr,
                           uint16_t remotePort_)
{
    return createImpl(localAddr, localPort, remoteAddr, remotePort_);
}

bool KvUdpClientIO::create(const wchar_t* localAddr, uint16_t localPort,
                           const wchar_t* remoteAddr, uint16_t remotePort_)
{
    KvNarrowText local(localAddr);
    KvNarrowText remote(remoteAddr);
    return createImpl(local.c_str(), localPort, remote.c_str(), remotePort_);
}

int KvUdpClientIO::receiveFrom(uint8_t*, int, DatagramInfo*)
{
    return -1;
}

int KvUdpClientIO::receiveDatagram(uint8_t*, int, DatagramInfo*, Clock::time_point, bool)
{
    return -1;
}

int KvUdpClientIO::receivePiece(uint8_t* buffer, int len, Clock::time_point deadline, bool wait)
{
    DatagramInfo info;
    const int received = receiveDatagram(buffer, len, &info, deadline, wait);
    return received == kNoInput ? kNoInput : keepPrintersDatagram(received, info);
}

void KvUdpClientIO::setOversizedCallback(OversizedCallback fn, void* userData)
{
    onOversizedData.store(userData);
    onOversized.store(fn);
}

bool KvUdpClientIO::isFromPrinter(const DatagramInfo& info) const
{
    return info.ip == remoteIp && info.port == portOnTheWire(remotePort);
}

int KvUdpClientIO::keepPrintersDatagram(int received, const DatagramInfo& info)
{
    // A failed socket ends the channel whoever's datagram it was taking.
    if (received < 0 && received != kDatagramTooLong)
        return -1;
    // Another program on the printer's host, or any other host, may send to
    // our port; only the printer's datagrams are replies.
    if (received == 0 || !isFromPrinter(info))
        return 0;
    // No reply is that long: the datagram is no answer to anything, and no
    // reason to give the printer up either.
    if (received == kDatagramTooLong) {
        if (OversizedCallback fn = onOversized.load())
            fn(info.length, onOversizedData.load());
        return 0;
    }
    return received;
}

int KvUdpClientIO::sendTo(const uint8_t*, int, uint32_t, uint16_t) { return -1; }

int KvUdpClientIO::recvFrom(uint8_t* buffer, int len, uint32_t* fromIp, uint16_t* fromPort)
{
    // Starts from the caller's values, so that a receive that names no
    // sender leaves them as they were.
    DatagramInfo info;
    if (fromIp != nullptr)
        info.ip = *fromIp;
    if (fromPort != nullptr)
        info.port = *fromPort;
    const int n = receiveFrom(buffer, len, &info);
    if (fromIp != nullptr)
        *fromIp = info.ip;
    if (fromPort != nullptr)
        *fromPort = info.port;
    return n == kDatagramTooLong ? -1 : n;
}

bool KvUdpClientIO::setBroadcast(bool) { return false; }

bool KvUdpClientIO::openImpl(const char* name)
{
    return openUdpImpl(nullptr, 0, name, kDefaultPrinterPort);
}

int KvUdpClientIO::writeImpl(const uint8_t* data, int len, uint32_t timeoutMs)
{
    if (!setSendTimeout(static_cast<int>(timeoutMs)))
        return -1;
    return sendTo(data, len, remoteIp, remotePort);
}
