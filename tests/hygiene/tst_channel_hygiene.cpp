// A thousand open/close cycles of every channel kind, of opens that fail,
// and of channels that close themselves after a hang-up, must leave no
// descriptor, no thread and no memory behind. Each case runs a few cycles
// first, so that one-time set-up (the C library's, the sanitizers') is not
// counted as a leak.

#include "KvPlatformIO.h"
#include "ProcessResources.h"
#include "WorkObject.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kCycles = 1000;
constexpr int kWarmUpCycles = 20;
constexpr int kThreadSettleMs = 5000;
// Room for allocator bookkeeping that moves with the pattern of frees; a
// leak of even a few bytes per cycle goes well past it.
constexpr std::size_t kHeapSlackBytes = 16 * 1024;

const uint8_t kProbe[] = {0x03, 0xFF, 0x20, 0x00};

// A bound loopback socket for the UDP channel to talk to.
class UdpPeer {
public:
    UdpPeer()
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
    }
    ~UdpPeer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    void drain()
    {
        char datagram[2048];
        while (::recv(fd, datagram, sizeof datagram, 0) > 0) {
        }
    }
    uint16_t port = 0;

private:
    int fd = -1;
};

// Runs `cycle` for the warm-up and then kCycles times, and compares what
// the process holds before and after.
void expectNothingLeftBehind(const std::function<bool(int)>& cycle)
{
    for (int i = 0; i < kWarmUpCycles; ++i)
        ASSERT_TRUE(cycle(i)) << "warm-up cycle " << i;
    const ProcessResources before = ProcessResources::now();
    for (int i = 0; i < kCycles; ++i)
        ASSERT_TRUE(cycle(i)) << "cycle " << i;
    const int threads = waitForThreadCount(before.threads, kThreadSettleMs);
    const ProcessResources after = ProcessResources::now();
    SCOPED_TRACE("before: " + before.describe() + "; after: " + after.describe());
    // Fewer is fine: a thread of the warm-up may still have been on its way out.
    EXPECT_LE(after.descriptors, before.descriptors);
    EXPECT_LE(threads, before.threads);
    EXPECT_LE(after.heapBytes, before.heapBytes + kHeapSlackBytes);
}

TEST(ChannelHygiene, UdpOpenWriteClose)
{
    UdpPeer peer;
    ASSERT_NE(peer.port, 0);
    KvPlatformUdpClientIO channel;
    expectNothingLeftBehind([&](int) {
        const bool opened = channel.open(static_cast<const char*>(nullptr), 0, "127.0.0.1", peer.port);
        const bool written = channel.write(kProbe, sizeof kProbe, 1000) == int(sizeof kProbe);
        channel.close();
        peer.drain();
        return opened && written && !channel.isOpen();
    });
}

TEST(ChannelHygiene, UdpChannelMadeOpenedClosedAndDestroyed)
{
    UdpPeer peer;
    ASSERT_NE(peer.port, 0);
    expectNothingLeftBehind([&](int) {
        auto channel = std::make_unique<KvPlatformUdpClientIO>();
        const bool opened = channel->open(static_cast<const char*>(nullptr), 0, "127.0.0.1", peer.port);
        channel->close();
        return opened;
    });
}

TEST(ChannelHygiene, SerialOnAPseudoTerminalOpenWriteClose)
{
    TestPty pty;
    ASSERT_TRUE(pty.isValid());
    KvPlatformComIO channel;
    expectNothingLeftBehind([&](int) {
        const bool opened = channel.open(pty.slavePath().c_str(), 115200, 8, 0, 0, 0);
        const bool written = channel.write(kProbe, sizeof kProbe, 1000) == int(sizeof kProbe);
        channel.close();
        pty.drain();
        return opened && written && !channel.isOpen();
    });
}

TEST(ChannelHygiene, UsbOnAPseudoTerminalPathOpenWriteClose)
{
    TestPty pty;
    ASSERT_TRUE(pty.isValid());
    KvPlatformUsbIO channel;
    expectNothingLeftBehind([&](int) {
        const bool opened = channel.open(pty.slavePath().c_str());
        const bool written = channel.write(kProbe, sizeof kProbe, 1000) == int(sizeof kProbe);
        channel.close();
        pty.drain();
        return opened && written && !channel.isOpen();
    });
}

// Opens that fail at different depths: before any descriptor exists, after
// the device was opened and then refused (a port another holds, a line
// setting the driver cannot do, a local port in use), and on bad names.
TEST(ChannelHygiene, FailedOpensOfEveryKind)
{
    const std::string missing = "/nonexistent/corvane-no-such-port";
    char directory[] = "/tmp/corvane-hygiene-XXXXXX";
    ASSERT_NE(::mkdtemp(directory), nullptr);
    const std::string regularFile = std::string(directory) + "/not-a-device";
    ::close(::open(regularFile.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    TestPty held;
    TestPty free;
    ASSERT_TRUE(held.isValid() && free.isValid());
    UdpPeer bound;
    ASSERT_NE(bound.port, 0);
    KvPlatformComIO holder;
    ASSERT_TRUE(holder.open(held.slavePath().c_str(), 9600, 8, 0, 0, 0));

    KvPlatformComIO com;
    KvPlatformUsbIO usb;
    KvPlatformUdpClientIO udp;
    expectNothingLeftBehind([&](int) {
        const bool anyOpened = com.open(missing.c_str(), 9600, 8, 0, 0, 0)
            || com.open(regularFile.c_str(), 9600, 8, 0, 0, 0) || com.open(held.slavePath().c_str(), 9600, 8, 0, 0, 0)
            || com.open(free.slavePath().c_str(), 9600, 4, 0, 0, 0) || usb.open(directory)
            || usb.open(held.slavePath().c_str()) || usb.open("")
            || udp.open(static_cast<const char*>(nullptr), 0, "printer.invalid", 5100)
            || udp.open("300.1.1.1", 0, "127.0.0.1", 5100) || udp.open("127.0.0.1", bound.port, "127.0.0.1", 5100);
        return !anyOpened && !com.isOpen() && !usb.isOpen() && !udp.isOpen();
    });
    holder.close();
    ::unlink(regularFile.c_str());
    ::rmdir(directory);
}

// The far end hangs up: the receive that finds it closes the channel.
TEST(ChannelHygiene, SerialClosingItselfAfterAHangUp)
{
    std::mutex mutex;
    std::condition_variable closed;
    int closes = 0;
    KvPlatformComIO channel;
    struct Closes {
        std::mutex* mutex;
        std::condition_variable* closed;
        int* count;
    } closesSeen{&mutex, &closed, &closes};
    channel.setCloseCallback(
        [](void* data) {
            auto* seen = static_cast<Closes*>(data);
            std::lock_guard<std::mutex> lock(*seen->mutex);
            ++*seen->count;
            seen->closed->notify_all();
        },
        &closesSeen);
    expectNothingLeftBehind([&](int) {
        TestPty pty;
        if (!channel.open(pty.slavePath().c_str(), 115200, 8, 0, 0, 0))
            return false;
        std::unique_lock<std::mutex> lock(mutex);
        const int before = closes;
        lock.unlock();
        pty.closeMaster();
        const bool failed = channel.receive(KvIO::Clock::now() + std::chrono::seconds(5), 1) == -1;
        lock.lock();
        return failed && closed.wait_for(lock, std::chrono::seconds(5), [&] { return closes > before; }) && !channel.isOpen();
    });
}

// The engine's own path: port record, channel choice, read callback, close.
TEST(ChannelHygiene, EngineOpensAndClosesTheNetworkPort)
{
    UdpPeer peer;
    ASSERT_NE(peer.port, 0);
    KvIOPortConfiguration port;
    std::memset(&port, 0, sizeof port);
    port.type = PortNet;
    kvSetField(port.net_ip, QByteArray("127.0.0.1"));
    port.net_port = peer.port;
    WorkObject work;
    expectNothingLeftBehind([&](int) {
        const bool opened = work.engine().openIO(port);
        work.closeIO();
        return opened && !work.engine().isChannelOpen();
    });
}

}  // namespace
