#include "KvUdpClientIO.h"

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

bool KvUdpClientIO::openUdpImpl(const char*, uint16_t, const char*, uint16_t) { return false; }
bool KvUdpClientIO::createImpl(const char*, uint16_t, const char*, uint16_t) { return false; }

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

int KvUdpClientIO::sendTo(const uint8_t*, int, uint32_t, uint16_t) { return -1; }
int KvUdpClientIO::recvFrom(uint8_t*, int, uint32_t*, uint16_t*) { return -1; }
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

int KvUdpClientIO::readImpl(uint8_t* buffer, int len, uint32_t, const CancelFlag*)
{
    // Every receive waits at most one second; the time-out argument and the
    // cancel flag are not used (a stop wakes the receive instead).
    if (!setReceiveTimeout(1000))
        return -1;
    // A failed receive that names no sender keeps fromIp at remoteIp and so
    // still counts as a device failure.
    uint32_t fromIp = remoteIp;
    const int n = recvFrom(buffer, len, &fromIp, nullptr);
    // Only the printer we talk to may feed the receive path; a datagram from
    // any other host, even an oversized one that would otherwise close the
    // channel, is dropped as if nothing had arrived.
    if (n != 0 && fromIp != remoteIp)
        return 0;
    return n;
}
