#include "KvWindows_win.h"

#include "KvUdpClientIO_win.h"

#include "KvOverlappedRequest_win.h"

namespace {

void reportSender(const sockaddr_in& from, int fromLength, uint32_t* ip, uint16_t* port)
{
    if (fromLength < static_cast<int>(sizeof from) || from.sin_family != AF_INET)
        return;
    *ip = from.sin_addr.s_addr;
    // Unconverted, as it stands in the socket address: network byte order.
    *port = from.sin_port;
}

HANDLE asHandle(uintptr_t socket)
{
    return reinterpret_cast<HANDLE>(socket);
}

} // namespace

int KvUdpClientIO_win::receiveErrorResult(int wsaError)
{
    switch (wsaError) {
    case WSAEINTR:
    case WSAEINVAL:
    case WSAETIMEDOUT:
    // Windows reports an ICMP port-unreachable for an earlier datagram on
    // the next receive; the printer may just not listen yet (it is booting),
    // which is no reason to give up the channel.
    case WSAECONNRESET:
        return 0;
    default:
        return -1;
    }
}

int KvUdpClientIO_win::sendTo(const uint8_t* data, int len, uint32_t ip, uint16_t port)
{
    if (len < 0)
        return -1;
    SocketUse use(*this);
    if (!use.isValid())
        return -1;
    // The address and the counts must outlive the request, which settles
    // itself before it is destroyed.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = ip;
    DWORD sent = 0;
    KvOverlappedRequest_win request(asHandle(use.socket()));
    if (!request.isValid())
        return -1;
    WSABUF piece;
    piece.len = static_cast<ULONG>(len);
    piece.buf = reinterpret_cast<char*>(const_cast<uint8_t*>(data));
    int error = 0;
    if (WSASendTo(static_cast<SOCKET>(use.socket()), &piece, 1, &sent, 0, reinterpret_cast<const sockaddr*>(&to),
                  sizeof to, request.record(), nullptr)
        != 0) {
        error = WSAGetLastError();
        if (error == WSA_IO_PENDING) {
            request.markPending();
            uint32_t count = 0;
            uint32_t flags = 0;
            error = finishRequest(request, use.socket(), false, sendLimit(), &count, &flags);
            sent = count;
        }
    }
    if (error == 0) {
        markBound();
        return static_cast<int>(sent);
    }
    return error == WSAETIMEDOUT ? 0 : -1;
}

int KvUdpClientIO_win::receiveWithin(uint8_t* buffer, int len, DatagramInfo* info, unsigned long limitMs,
                                     int* wsaError)
{
    SocketUse use(*this);
    if (!use.isValid()) {
        *wsaError = use.closing() ? WSAEINTR : WSAENOTSOCK;
        return -1;
    }
    // The system fills these when the request completes, so they are
    // declared before the request, which settles itself when destroyed.
    sockaddr_in from{};
    int fromLength = sizeof from;
    DWORD received = 0;
    DWORD flags = 0;
    KvOverlappedRequest_win request(asHandle(use.socket()));
    if (!request.isValid()) {
        *wsaError = WSAETIMEDOUT;
        return -1;
    }
    WSABUF piece;
    piece.len = static_cast<ULONG>(len);
    piece.buf = reinterpret_cast<char*>(buffer);
    int error = 0;
    if (WSARecvFrom(static_cast<SOCKET>(use.socket()), &piece, 1, &received, &flags,
                    reinterpret_cast<sockaddr*>(&from), &fromLength, request.record(), nullptr)
        != 0) {
        error = WSAGetLastError();
        if (error == WSA_IO_PENDING) {
            request.markPending();
            uint32_t count = 0;
            uint32_t resultFlags = 0;
            error = finishRequest(request, use.socket(), true, limitMs, &count, &resultFlags);
            received = count;
        }
    }
    if (error == WSAEINVAL) {
        // Not bound yet: nothing can arrive before the first send.
        waitUntilBound(limitMs);
        *wsaError = error;
        return -1;
    }
    // The sender of an oversized datagram is reported too, so that a caller
    // can tell whose it was.
    if (error == 0 || error == WSAEMSGSIZE)
        reportSender(from, fromLength, &info->ip, &info->port);
    if (error == 0) {
        info->length = static_cast<int32_t>(received);
        return static_cast<int>(received);
    }
    if (error == WSAEMSGSIZE) {
        info->length = 0;
        return kDatagramTooLong;
    }
    *wsaError = error;
    return -1;
}

int KvUdpClientIO_win::receiveFrom(uint8_t* buffer, int len, DatagramInfo* info)
{
    if (len < 0)
        return -1;
    int error = 0;
    const int n = receiveWithin(buffer, len, info, receiveLimit(), &error);
    if (n >= 0 || n == kDatagramTooLong)
        return n;
    return error == WSAENOTSOCK ? -1 : receiveErrorResult(error);
}

int KvUdpClientIO_win::receiveDatagram(uint8_t* buffer, int len, DatagramInfo* info, Clock::time_point deadline,
                                       bool wait)
{
    if (len < 0)
        return -1;
    int error = 0;
    const int n = receiveWithin(buffer, len, info, wait ? kvWaitLimitUntil(deadline) : 0, &error);
    if (n >= 0 || n == kDatagramTooLong)
        return n;
    if (error == WSAENOTSOCK)
        return -1;
    // Nothing in time, an interruption, a close, an unbound socket: no
    // datagram. A port-unreachable report took something that is nothing.
    if (error == WSAECONNRESET)
        return 0;
    return receiveErrorResult(error) == 0 ? kNoInput : -1;
}

bool KvUdpClientIO_win::setBroadcast(bool on)
{
    SocketUse use(*this);
    const int value = on ? 1 : 0;
    return use.isValid()
        && ::setsockopt(static_cast<SOCKET>(use.socket()), SOL_SOCKET, SO_BROADCAST,
                        reinterpret_cast<const char*>(&value), sizeof value)
        == 0;
}
