#include "KvRawUpdateLoop.h"

#include "KvProtoFrame.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

class RawSocket {
public:
    explicit RawSocket(uint16_t port) : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        printer.sin_family = AF_INET;
        printer.sin_port = htons(port);
        printer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~RawSocket()
    {
        if (fd >= 0)
            ::close(fd);
    }
    RawSocket(const RawSocket&) = delete;
    RawSocket& operator=(const RawSocket&) = delete;

    bool send(const uint8_t* frame, uint32_t length)
    {
        return ::sendto(fd, frame, length, 0, reinterpret_cast<const sockaddr*>(&printer), sizeof printer)
            == static_cast<ssize_t>(length);
    }
    bool receiveOne(int timeoutMs)
    {
        pollfd set = {fd, POLLIN, 0};
        if (::poll(&set, 1, timeoutMs) != 1)
            return false;
        uint8_t reply[1024];
        return ::recv(fd, reply, sizeof reply, 0) >= 0;
    }

private:
    int fd;
    sockaddr_in printer = {};
};

constexpr uint8_t kHead = 0xFF;
constexpr uint16_t kCtrlCmd = 0x2F;
constexpr uint16_t kDataCmd = 0x2E;

bool request(RawSocket& socket, uint32_t para, int timeoutMs)
{
    uint8_t frame[kFrameHeaderSize];
    uint32_t length = 0;
    makePackage(kHead, kCtrlCmd, para, 0, nullptr, frame, &length);
    return socket.send(frame, length) && socket.receiveOne(timeoutMs);
}

}  // namespace

bool kvRawUpdate(uint16_t port, const QByteArray& image, uint16_t packetSize, uint32_t windowCount,
                 int timeoutMs)
{
    RawSocket socket(port);
    if (!request(socket, 0, timeoutMs))
        return false;
    const auto* data = reinterpret_cast<const uint8_t*>(image.constData());
    const uint32_t size = static_cast<uint32_t>(image.size());
    std::vector<uint8_t> frame(kFrameHeaderSize + packetSize);
    for (uint32_t sent = 0; sent < size;) {
        uint32_t packets = 0;
        for (; packets < windowCount && sent < size; ++packets) {
            const uint16_t piece = static_cast<uint16_t>(std::min<uint32_t>(packetSize, size - sent));
            uint32_t length = 0;
            makePackage(kHead, kDataCmd, sent, piece, data + sent, frame.data(), &length);
            if (!socket.send(frame.data(), length))
                return false;
            sent += piece;
        }
        for (; packets > 0; --packets)
            if (!socket.receiveOne(timeoutMs))
                return false;
    }
    return request(socket, 0xFFFFFFFF, timeoutMs);
}
