#include "KvUdpClientIO_posix.h"

#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

int KvUdpClientIO_posix::sendOnce(int fd, const uint8_t* data, int len, uint32_t ip, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = ip;
    const ssize_t n = ::sendto(fd, data, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n < 0 ? -1 : static_cast<int>(n);
}

int KvUdpClientIO_posix::sendTo(const uint8_t* data, int len, uint32_t ip, uint16_t port)
{
    if (len < 0)
        return -1;
    SocketUse use(*this);
    if (use.fd() < 0)
        return -1;
    for (;;) {
        const int n = sendOnce(use.fd(), data, len, ip, port);
        if (n >= 0)
            return n;
        // Send buffer full: wait for room within the socket's send time-out.
        const int next = retryAfterFailedSend(use.fd());
        if (next <= 0)
            return next;
    }
}

int KvUdpClientIO_posix::retryAfterFailedSend(int fd)
{
    if (errno == EINTR)
        return 1;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
        return -1;
    switch (waitForSocket(fd, POLLOUT)) {
    case KvWakeup_posix::Ready:
        return 1;
    case KvWakeup_posix::TimedOut:
    case KvWakeup_posix::Woken:
        return 0;
    case KvWakeup_posix::Failed:
        break;
    }
    return -1;
}

int KvUdpClientIO_posix::receiveQueued(int fd, uint8_t* buffer, int len, DatagramInfo* info)
{
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC makes the result the datagram's full length, so a datagram
    // longer than the buffer is seen (and refused) instead of cut silently.
    const ssize_t n = ::recvfrom(fd, buffer, static_cast<size_t>(len), MSG_DONTWAIT | MSG_TRUNC,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kNothingQueued : -1;
    // The sender is reported for a refused datagram too, so that a caller
    // can tell whose it was.
    info->ip = from.sin_addr.s_addr;
    info->port = from.sin_port;
    info->length = static_cast<int32_t>(n);
    return n > len ? kDatagramTooLong : static_cast<int>(n);
}

int KvUdpClientIO_posix::receiveFrom(uint8_t* buffer, int len, DatagramInfo* info)
{
    if (len < 0)
        return -1;
    SocketUse use(*this);
    if (use.fd() < 0)
        return use.closing() ? 0 : -1;
    // Waits first: a receive that finds nothing costs a failed call before
    // the wait, and most receives here come before their datagram.
    for (;;) {
        switch (waitForSocket(use.fd(), POLLIN)) {
        case KvWakeup_posix::Ready:
            break;
        case KvWakeup_posix::TimedOut:
        case KvWakeup_posix::Woken:
            return 0;
        case KvWakeup_posix::Failed:
            return -1;
        }
        const int n = receiveQueued(use.fd(), buffer, len, info);
        if (n != kNothingQueued)
            return n;
    }
}

int KvUdpClientIO_posix::receiveDatagram(uint8_t* buffer, int len, DatagramInfo* info, Clock::time_point deadline,
                                         bool wait)
{
    SocketUse use(*this);
    if (use.fd() < 0)
        return use.closing() ? kNoInput : -1;
    if (len < 0)
        return -1;
    // Waits first: the first datagram of a wait mostly comes after it began,
    // and a look before the wait would cost a failed call a reply.
    for (;;) {
        if (wait) {
            switch (waitToReceiveUntil(use.fd(), deadline)) {
            case KvWakeup_posix::Ready:
                break;
            case KvWakeup_posix::TimedOut:
            case KvWakeup_posix::Woken:
                return kNoInput;
            case KvWakeup_posix::Failed:
                return -1;
            }
        }
        const int n = receiveQueued(use.fd(), buffer, len, info);
        if (n != kNothingQueued)
            return n;
        if (!wait)
            return kNoInput;
    }
}

bool KvUdpClientIO_posix::setBroadcast(bool on)
{
    SocketUse use(*this);
    const int value = on ? 1 : 0;
    return use.fd() >= 0 && ::setsockopt(use.fd(), SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0;
}
