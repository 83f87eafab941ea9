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

    // A second socket must not replace the first unnoticed, and a self-close
    // still running on the close thread must not release the new one.
    if (isOpen())
        close();
    shutdownThreads();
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
    setReadBlockSize(kMaxReadBlockSize);
    return startReadingOrClose();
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

int KvUdpClientIO::receiveDatagram(uint8_t*, int, uint32_t*, Clock::time_point, bool)
{
    return -1;
}

int KvUdpClientIO::receiveOnCaller(Clock::time_point deadline, int datagrams)
{
    int passed = 0;
    while (passed < datagrams) {
        // Waits only for the first: the rest are what is queued already.
        uint32_t fromIp = remoteIp;
        const int n = receiveDatagram(callerBuffer, readBlockSize.load(), &fromIp, deadline, passed == 0);
        if (n == kNoDatagram)
            break;
        // Only the printer may feed the receive path, as in readImpl.
        if (fromIp != remoteIp)
            continue;
        if (n < 0) {
            close();
            return -1;
        }
        if (n == 0)
            continue;
        if (DataCallback fn = onRead.load())
            fn(callerBuffer, n, onReadData.load());
        ++passed;
    }
    return passed;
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
