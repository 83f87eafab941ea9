/*
 * Carries datagrams over one bound IPv4 socket. Once it is open, the caller waits for input, a
 * deadline or a stop, receives a datagram together with its sender, and answers by sending to that
 * peer. Addresses and ports are kept in host byte order and swapped only on their way into or out
 * of a sockaddr_in.
 */
#include "KvSimUdpTransport_posix.h"

#include "KvSimStop_posix.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

sockaddr_in socketAddress(uint32_t ip, uint16_t port)
{
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

std::unique_ptr<KvSimTransport> kvSimOpenUdpTransport(uint32_t ip, uint16_t port, QString* error)
{
    // open() may fail with its socket still open; destroying the transport here closes it.
    auto transport = std::make_unique<KvSimUdpTransport_posix>();
    if (!transport->open(ip, port, error))
        return nullptr;
    return transport;
}

KvSimUdpTransport_posix::~KvSimUdpTransport_posix()
{
    if (fd >= 0)
        ::close(fd);
}

bool KvSimUdpTransport_posix::open(uint32_t ip, uint16_t port, QString* error)
{
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = QString("cannot create a UDP socket: %1").arg(std::strerror(errno));
        return false;
    }
    const int bufferBytes = kSimUdpSocketBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferBytes, sizeof bufferBytes);
    sockaddr_in address = socketAddress(ip, port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        *error = QString("cannot listen on %1: %2").arg(kvSimEndpointText(ip, port), std::strerror(errno));
        return false;
    }
    // Port 0 lets the kernel pick a free port, so the bound address is read back for address() to
    // report the real one.
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    boundIp = ntohl(address.sin_addr.s_addr);
    boundPort = ntohs(address.sin_port);
    return true;
}

QString KvSimUdpTransport_posix::address() const
{
    return kvSimEndpointText(boundIp, boundPort);
}

KvSimTransport::Wait KvSimUdpTransport_posix::wait(Clock::time_point deadline)
{
    // The wake-up belongs to the printer served by the calling thread, so this must run on that
    // printer's own thread.
    switch (kvSimStopWakeup().waitUntil({fd, POLLIN}, deadline)) {
    case KvWakeup::Ready:
        return Wait::Input;
    case KvWakeup::TimedOut:
        return Wait::TimedOut;
    case KvWakeup::Woken:
        return Wait::Stop;
    case KvWakeup::Failed:
        break;
    }
    return Wait::Failed;
}

int KvSimUdpTransport_posix::receive(uint8_t* buffer, int capacity, KvSimPeer* from)
{
    for (;;) {
        sockaddr_in sender = {};
        socklen_t length = sizeof sender;
        // The socket itself is blocking; MSG_DONTWAIT makes an empty queue return 0 at once,
        // leaving all waiting to wait().
        const ssize_t n = ::recvfrom(fd, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT,
                                     reinterpret_cast<sockaddr*>(&sender), &length);
        if (n > 0) {
            from->ip = ntohl(sender.sin_addr.s_addr);
            from->port = ntohs(sender.sin_port);
            return static_cast<int>(n);
        }
        if (n == 0)
            continue;  // an empty datagram carries nothing to answer
        if (errno == EINTR)
            continue;
        // A refused connection tells of an earlier send that found no listener, so it counts as no
        // input and not as a failure of this socket.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNREFUSED)
            return 0;
        return -1;
    }
}

bool KvSimUdpTransport_posix::send(const QByteArray& bytes, const KvSimPeer& to)
{
    const sockaddr_in address = socketAddress(to.ip, to.port);
    for (;;) {
        const ssize_t n = ::sendto(fd, bytes.constData(), static_cast<size_t>(bytes.size()), 0,
                                   reinterpret_cast<const sockaddr*>(&address), sizeof address);
        // Only an interrupted call is repeated; any other error returns false.
        if (n >= 0 || errno != EINTR)
            return n == bytes.size();
    }
}
