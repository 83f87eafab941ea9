// The far ends of the POSIX channels: a UDP socket on loopback, and the
// master side of a real pseudo-terminal for the serial and USB channels.

#include "ChannelRigs.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because poll takes a negative time-out as "wait for ever". Fractions are
// dropped, so the last part of a millisecond already counts as none left.
int remainingMs(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// The port is left at zero, so the system picks a free one and tests do not collide; portOf tells
// which. The caller owns the descriptor, and -1 stands for a failure of either the socket or the
// bind.
int boundLoopbackSocket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Returns host byte order. Zero means a bad descriptor, a failed query or a socket that is not
// bound yet.
uint16_t portOf(int fd)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
        return 0;
    return ntohs(a.sin_port);
}

bool sendDatagram(int fd, const Bytes& bytes, uint16_t port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to)
        == static_cast<ssize_t>(bytes.size());
}

// Empty on a time-out, on an error and also for a datagram without content; callers that must tell
// these apart need their own clock.
Bytes receiveDatagram(int fd, std::chrono::milliseconds limit)
{
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        return {};
    // Larger than any UDP payload over IPv4, so a datagram is not cut short here.
    Bytes buffer(65536);
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    buffer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buffer;
}

// The peer's own socket exists from construction, but it learns where to send only through attach,
// once a channel is open against it. It borrows that channel and does not own it.
class UdpPeer : public ChannelPeer {
public:
    UdpPeer() : fd(boundLoopbackSocket()) {}
    ~UdpPeer() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool isReady() const override { return fd >= 0; }
    uint16_t port() const { return portOf(fd); }
    void attach(KvPlatformUdpClientIO& opened)
    {
        channel = &opened;
        // The port is a copy taken now. A channel that is opened again may get another port and
        // has to be attached again, which UdpKind::open does.
        channelPort = localPortOf(opened);
    }

    bool send(const Bytes& bytes) override { return sendDatagram(fd, bytes, channelPort); }

    Bytes receive(std::size_t count, std::chrono::milliseconds limit) override
    {
        const Clock::time_point end = Clock::now() + limit;
        Bytes got;
        // Whole datagrams are appended, so the result can exceed count: asking for 1 byte when
        // 1000 arrive together returns all 1000.
        while (got.size() < count) {
            const Bytes datagram = receiveDatagram(fd, std::chrono::milliseconds(remainingMs(end)));
            // An empty result ends the loop only once the time is up; an empty datagram or an
            // interrupted poll just leads to another wait.
            if (datagram.empty() && remainingMs(end) == 0)
                break;
            got.insert(got.end(), datagram.begin(), datagram.end());
        }
        return got;
    }

    // The channel's socket fails: its descriptor now names a pipe with a
    // byte in it, so the wait says there is input and the receive fails
    // (not a socket). A datagram, even one too long to take, breaks nothing.
    bool breakDevice() override
    {
        int ends[2];
        if (channel == nullptr || ::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        const int socket = channel->socketDescriptor();
        // The byte goes in first, so the descriptor is readable from the moment it is swapped.
        // dup2 replaces the socket in one step, under the number the channel already holds, and
        // that copy keeps the pipe's read end alive after both originals are closed below.
        const bool broken = ::write(ends[1], "!", 1) == 1 && ::dup2(ends[0], socket) == socket;
        ::close(ends[0]);
        ::close(ends[1]);
        return broken;
    }

private:
    int fd;
    uint16_t channelPort = 0;
    KvPlatformUdpClientIO* channel = nullptr;
};

// The master side of a raw pseudo-terminal; the channel opens the slave.
class PtyPeer : public ChannelPeer {
public:
    PtyPeer()
    {
        int slave = -1;
        char name[256] = {};
        // On failure master stays -1, which isReady reports and the destructor respects.
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            master = -1;
            return;
        }
        // Raw mode keeps the terminal from echoing, translating line ends or holding input back
        // until a newline. The slave is closed again so that the channel can open it by name. The
        // master is made non-blocking so that send and receive do their waiting in poll.
        termios tio{};
        ::tcgetattr(slave, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
        ::close(slave);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        path = name;
    }
    ~PtyPeer() override
    {
        if (master >= 0)
            ::close(master);
    }

    bool isReady() const override { return master >= 0; }
    std::string deviceName() const override { return path; }

    bool send(const Bytes& bytes) override
    {
        std::size_t done = 0;
        // The terminal may take only part of the data, so the rest is offered again from where it
        // stopped. A full buffer or an interrupted call leads to a wait for room of up to a second
        // before the next try; other errors end the send.
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            pollfd p{master, POLLOUT, 0};
            ::poll(&p, 1, 1000);
        }
        return true;
    }

    Bytes receive(std::size_t count, std::chrono::milliseconds limit) override
    {
        const Clock::time_point end = Clock::now() + limit;
        Bytes got;
        uint8_t chunk[4096];
        while (got.size() < count) {
            // Reads no more than is still wanted, so surplus bytes stay in the terminal for the
            // next call, unlike the UDP peer.
            const ssize_t n = ::read(master, chunk, std::min(sizeof chunk, count - got.size()));
            if (n > 0) {
                got.insert(got.end(), chunk, chunk + n);
                continue;
            }
            // Once the limit has passed, whatever arrived is returned, even if it is short of
            // count.
            const int left = remainingMs(end);
            if (left == 0)
                break;
            pollfd p{master, POLLIN, 0};
            ::poll(&p, 1, left);
        }
        return got;
    }

    // The line hangs up, as when the adapter or printer is unplugged.
    bool breakDevice() override
    {
        ::close(master);
        // Keeps the destructor from closing the same number again, which might by then belong to
        // another file.
        master = -1;
        return true;
    }

private:
    int master = -1;
    std::string path;
};

} // namespace

std::unique_ptr<ChannelPeer> UdpKind::makePeer() { return std::make_unique<UdpPeer>(); }

bool UdpKind::open(Channel& channel, ChannelPeer& peer)
{
    // Valid only for a peer made by UdpKind::makePeer.
    auto& udp = static_cast<UdpPeer&>(peer);
    if (!channel.open("127.0.0.1", 0, "127.0.0.1", udp.port()))
        return false;
    // Must follow the open: before it the channel has no local port to send to.
    udp.attach(channel);
    return true;
}

std::unique_ptr<ChannelPeer> ComKind::makePeer() { return std::make_unique<PtyPeer>(); }

bool ComKind::open(Channel& channel, ChannelPeer& peer)
{
    // The temporary name lives until the call returns, so the pointer is good only during the open
    // itself.
    return channel.open(peer.deviceName().c_str(), 115200, 8, KvComIO::ParityNone,
                        KvComIO::OneStopBit, KvComIO::FlowNone);
}

std::unique_ptr<ChannelPeer> UsbKind::makePeer() { return std::make_unique<PtyPeer>(); }

bool UsbKind::open(Channel& channel, ChannelPeer& peer)
{
    return channel.open(peer.deviceName().c_str());
}

uint16_t localPortOf(KvPlatformUdpClientIO& channel)
{
    return portOf(channel.socketDescriptor());
}

struct DebugOutputCapture::Impl {
    // GoogleTest hands out a capture only once, so this flag lets the destructor follow an
    // explicit finish.
    bool capturing = true;
};

DebugOutputCapture::DebugOutputCapture() : impl(new Impl)
{
    // GoogleTest allows one capture of standard error at a time, so two of these objects must not
    // overlap.
    testing::internal::CaptureStderr();
}

DebugOutputCapture::~DebugOutputCapture()
{
    finish();
}

std::string DebugOutputCapture::finish()
{
    if (!impl->capturing)
        return std::string();
    impl->capturing = false;
    return testing::internal::GetCapturedStderr();
}

struct LoopbackSocket::Impl {
    int fd = boundLoopbackSocket();
};

LoopbackSocket::LoopbackSocket() : impl(new Impl) {}

LoopbackSocket::~LoopbackSocket()
{
    if (impl->fd >= 0)
        ::close(impl->fd);
}

bool LoopbackSocket::isBound() const { return impl->fd >= 0; }
uint16_t LoopbackSocket::port() const { return portOf(impl->fd); }
bool LoopbackSocket::sendTo(const Bytes& bytes, uint16_t port) { return sendDatagram(impl->fd, bytes, port); }
Bytes LoopbackSocket::receive(std::chrono::milliseconds limit) { return receiveDatagram(impl->fd, limit); }
