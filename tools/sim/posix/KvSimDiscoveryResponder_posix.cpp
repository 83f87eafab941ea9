/*
 * Answers UDP discovery datagrams from a background thread. The socket must be opened before the
 * thread is started. The thread sleeps in poll() on the socket and a pipe, passes each datagram to
 * repliesTo() and sends the replies back to its sender. On destruction a byte in the pipe ends the
 * thread.
 */
#include "KvSimDiscoveryResponder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

struct KvSimDiscoveryResponder::Platform {
    int fd = -1;
    int stopPipe[2] = {-1, -1};
    std::thread server;
};

KvSimDiscoveryResponder::KvSimDiscoveryResponder() : platform(new Platform) {}

KvSimDiscoveryResponder::~KvSimDiscoveryResponder()
{
    // The thread is joined before the descriptors are closed, so serve() never polls a closed one.
    if (platform->server.joinable()) {
        const char stop = 1;
        ssize_t ignored = ::write(platform->stopPipe[1], &stop, 1);
        (void)ignored;
        platform->server.join();
    }
    for (int descriptor : {platform->fd, platform->stopPipe[0], platform->stopPipe[1]})
        if (descriptor >= 0)
            ::close(descriptor);
}

bool KvSimDiscoveryResponder::start()
{
    if (platform->fd < 0 || ::pipe2(platform->stopPipe, O_CLOEXEC) != 0)
        return false;
    platform->server = std::thread(&KvSimDiscoveryResponder::serve, this);
    return true;
}

bool KvSimDiscoveryResponder::open(const std::string& bindAddress, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // inet_pton() takes only a dotted IPv4 address, so a host name fails here like a failed bind.
    if (::inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return false;
    }
    // Stored only once bound, so start() still refuses after a first open() that failed.
    platform->fd = fd;
    return true;
}

void KvSimDiscoveryResponder::handleReadable()
{
    // Empties the socket in one go; this ends only because the socket is non-blocking.
    for (;;) {
        uint8_t datagram[512];
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n = ::recvfrom(platform->fd, datagram, sizeof datagram, 0,
                                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0)
            return;  // EAGAIN: nothing more pending
        // One datagram may bring several replies, and answered counts each one sent whole.
        for (const Reply& reply : repliesTo(datagram, static_cast<std::size_t>(n)))
            if (::sendto(platform->fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&sender),
                         senderLength)
                == static_cast<ssize_t>(reply.size()))
                ++answered;
    }
}

void KvSimDiscoveryResponder::serve()
{
    for (;;) {
        pollfd waits[2] = {{platform->fd, POLLIN, 0}, {platform->stopPipe[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The stop is checked first, so waiting datagrams cannot delay it.
        if (waits[1].revents != 0 || (waits[0].revents & (POLLERR | POLLNVAL)))
            return;
        handleReadable();
    }
}
