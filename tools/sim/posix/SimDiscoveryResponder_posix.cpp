/*
 * Answers one fixed UDP query from a background thread with a fixed-size reply holding a MAC
 * address and a name. The socket must be opened before the thread is started. The thread polls the
 * socket together with a pipe, and the destructor writes to that pipe to end it.
 */
#include "SimDiscoveryResponder.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint8_t kQuery[14] = {0x45, 0x50, 0x53, 0x4F, 0x4E, 0x51, 0x03, 0x00, 0x00, 0x01, 0, 0, 0, 0};
constexpr int kReplySize = 184;
// The name has the rest of the reply to itself: 184 - 56 = 128 bytes.
constexpr int kMacOffset = 14;
constexpr int kNameOffset = 56;

} // namespace

SimDiscoveryResponder::~SimDiscoveryResponder()
{
    // Joining comes before closing, so the thread never polls a closed descriptor.
    if (server.joinable()) {
        const char stop = 1;
        ssize_t ignored = ::write(stopPipe[1], &stop, 1);
        (void)ignored;
        server.join();
    }
    for (int descriptor : {fd, stopPipe[0], stopPipe[1]})
        if (descriptor >= 0)
            ::close(descriptor);
}

bool SimDiscoveryResponder::start()
{
    if (fd < 0 || ::pipe2(stopPipe, O_CLOEXEC) != 0)
        return false;
    server = std::thread(&SimDiscoveryResponder::serve, this);
    return true;
}

bool SimDiscoveryResponder::parseMac(const std::string& text, std::array<uint8_t, 6>* out)
{
    unsigned parts[6];
    char separators[5];
    char trailing = 0;
    // Six numbers and five separators make 11 conversions. "00:11:22:33:44:55" gives 11, one more
    // character fills trailing and gives 12, and a missing last number gives 10. Single digits
    // pass too, as in "1:2:3:4:5:6".
    const int n = std::sscanf(text.c_str(), "%2x%c%2x%c%2x%c%2x%c%2x%c%2x%c", &parts[0], &separators[0],
                              &parts[1], &separators[1], &parts[2], &separators[2], &parts[3],
                              &separators[3], &parts[4], &separators[4], &parts[5], &trailing);
    if (n != 11)
        return false;
    // Each separator is checked by itself, so '-' and ':' may be mixed. The output is written only
    // after all checks pass.
    for (char separator : separators)
        if (separator != '-' && separator != ':')
            return false;
    for (int i = 0; i < 6; ++i)
        (*out)[i] = static_cast<uint8_t>(parts[i]);
    return true;
}

bool SimDiscoveryResponder::open(const std::string& bindAddress, uint16_t port)
{
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, bindAddress.c_str(), &address.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // Reset so that start() refuses and the destructor does not close the same descriptor
        // again.
        fd = -1;
        return false;
    }
    return true;
}

void SimDiscoveryResponder::handleReadable()
{
    // Reads until the non-blocking socket has nothing left, then goes back to poll().
    for (;;) {
        uint8_t datagram[512];
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        const ssize_t n = ::recvfrom(fd, datagram, sizeof datagram, 0,
                                     reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (n < 0)
            return;  // EAGAIN: nothing more pending
        // The length must match as well, so a query with extra bytes after it gets no answer.
        if (n != sizeof kQuery || std::memcmp(datagram, kQuery, sizeof kQuery) != 0)
            continue;
        uint8_t reply[kReplySize] = {};
        // The reply opens with the query's first six bytes, the sixth then replaced; whatever is
        // not filled in below stays zero.
        std::memcpy(reply, kQuery, 6);
        reply[5] = 0x71;
        std::memcpy(reply + kMacOffset, mac.data(), mac.size());
        // A longer name is cut at 128 bytes, and one that fills them all has no zero after it.
        std::memcpy(reply + kNameOffset, name.data(), std::min<std::size_t>(name.size(), kReplySize - kNameOffset));
        if (::sendto(fd, reply, sizeof reply, 0, reinterpret_cast<const sockaddr*>(&sender), senderLength) == kReplySize)
            ++answered;
    }
}

void SimDiscoveryResponder::serve()
{
    for (;;) {
        pollfd waits[2] = {{fd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // A stop wins over datagrams still waiting, which then go unanswered.
        if (waits[1].revents != 0 || (waits[0].revents & (POLLERR | POLLNVAL)))
            return;
        handleReadable();
    }
}
