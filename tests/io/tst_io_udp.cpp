// The POSIX UDP channel on real loopback sockets, beyond the shared channel
// suite (tests/channel): datagrams one chunk each, the sender check on both
// receive paths (other ports and hosts, oversized datagrams, a failed
// socket), byte order, options, addresses it refuses and no descriptor left
// behind.

#include "ChannelTestSupport.h"

#include "posix/KvUdpClientIO_posix.h"

#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <string>
#include <sys/time.h>

namespace {

uint16_t localPort(const KvUdpClientIO_posix& channel)
{
    sockaddr_in a{};
    socklen_t size = sizeof a;
    ::getsockname(channel.socketDescriptor(), reinterpret_cast<sockaddr*>(&a), &size);
    return ntohs(a.sin_port);
}

// A loopback address of its own for a test that needs a fixed port, so that
// it meets no other program's socket on 127.0.0.1.
std::string privateLoopbackAddress()
{
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127.51." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(1 + pid % 250);
}

class UdpChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.isBound());
        channel.setReadCallback(&KvCallbackRecorder::onData, &received);
        channel.setCloseCallback(&KvCallbackRecorder::onClosed, &received);
    }

    // Open on 127.0.0.1 with a port of our own, so the peer can send first.
    void openBound()
    {
        ASSERT_TRUE(channel.open("127.0.0.1", 0, "127.0.0.1", peer.port()));
        ASSERT_NE(localPort(channel), 0);
    }

    // The channel goes first: its read thread calls into the collector.
    KvCallbackRecorder received;
    UdpPeer peer;
    KvUdpClientIO_posix channel;
};

TEST_F(UdpChannelTest, DatagramsTravelBothWaysOneChunkEach)
{
    ASSERT_TRUE(channel.open(nullptr, 0, "127.0.0.1", peer.port()));
    EXPECT_EQ(channel.getRemoteIp(), ipv4("127.0.0.1"));
    EXPECT_EQ(channel.getRemotePort(), peer.port());

    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(channel.write(hello.data(), 5, 1000), 5);
    sockaddr_in from{};
    EXPECT_EQ(peer.receive(&from), hello);

    // The first send bound the channel; answer to where it came from.
    ASSERT_TRUE(peer.sendTo({'o', 'n', 'e'}, from));
    ASSERT_TRUE(peer.sendTo({'t', 'w', 'o', '!'}, from));
    ASSERT_TRUE(received.waitForBytes(7));
    EXPECT_EQ(received.chunkCount(), 2) << "one callback per datagram";
    EXPECT_EQ(received.bytes(), (Bytes{'o', 'n', 'e', 't', 'w', 'o', '!'}));

    uint8_t pulled[7] = {};
    ASSERT_EQ(channel.readFully(pulled, 7, 1000), 7);
    EXPECT_EQ(Bytes(pulled, pulled + 7), received.bytes());
}

TEST_F(UdpChannelTest, WriteThenReadAgainstAnEchoingPeer)
{
    ASSERT_TRUE(channel.open(nullptr, 0, "127.0.0.1", peer.port()));
    std::thread echo([this] {
        sockaddr_in from{};
        const Bytes request = peer.receive(&from);
        peer.sendTo(request, from);
    });
    const uint8_t request[] = {0xA5, 0x01, 0x02};
    uint8_t reply[3] = {};
    EXPECT_EQ(channel.writeThenRead(request, 3, reply, 3, 1000), 3);
    echo.join();
    EXPECT_EQ(Bytes(reply, reply + 3), Bytes(request, request + 3));
}

TEST_F(UdpChannelTest, SingleNameOpenGoesToPort5100WithoutBinding)
{
    ASSERT_TRUE(channel.openImpl("127.0.0.1"));
    EXPECT_TRUE(channel.isOpen());
    EXPECT_TRUE(channel.isReadThreadRunning());
    EXPECT_EQ(channel.getRemoteIp(), ipv4("127.0.0.1"));
    EXPECT_EQ(channel.getRemotePort(), 5100);
    EXPECT_EQ(localPort(channel), 0) << "bound only by its first send";
    EXPECT_EQ(channel.getReadBlockSize(), 1024);

    int reuse = 0;
    int broadcast = 0;
    socklen_t size = sizeof(int);
    ::getsockopt(channel.socketDescriptor(), SOL_SOCKET, SO_REUSEADDR, &reuse, &size);
    ::getsockopt(channel.socketDescriptor(), SOL_SOCKET, SO_BROADCAST, &broadcast, &size);
    EXPECT_EQ(reuse, 1);
    EXPECT_EQ(broadcast, 0) << "a printer's channel never reaches more than one printer";
    EXPECT_TRUE(::fcntl(channel.socketDescriptor(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(UdpChannelTest, WideOpenConvertsBothAddresses)
{
    ASSERT_TRUE(channel.open(L"127.0.0.1", 0, L"127.0.0.1", peer.port()));
    EXPECT_EQ(channel.getRemoteIp(), ipv4("127.0.0.1"));
    EXPECT_NE(localPort(channel), 0);
}

TEST(UdpChannel, PortsTravelInNetworkByteOrder)
{
    const std::string address = privateLoopbackAddress();
    UdpPeer printer(address.c_str(), 5100);
    if (!printer.isBound())
        GTEST_SKIP() << "port 5100 on " << address << " is taken";
    KvUdpClientIO_posix channel;
    ASSERT_TRUE(channel.create("127.0.0.1", 0, address.c_str(), 5100));

    const Bytes ping = {0x10, 0x20};
    ASSERT_EQ(channel.sendTo(ping.data(), 2, ipv4(address.c_str()), 5100), 2);
    sockaddr_in from{};
    EXPECT_EQ(printer.receive(&from, 2000), ping) << "htons(5100) put 0x13 0xEC on the wire";
    ASSERT_EQ(channel.write(ping.data(), 2, 1000), 2);
    EXPECT_EQ(printer.receive(nullptr, 2000), ping) << "write goes to the remote port";

    ASSERT_TRUE(printer.sendTo({0x7F}, from));
    uint8_t buffer[256];
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    ASSERT_EQ(channel.recvFrom(buffer, 256, &fromIp, &fromPort), 1);
    uint8_t portBytes[2];
    std::memcpy(portBytes, &fromPort, 2);
    EXPECT_EQ(portBytes[0], 0x13);
    EXPECT_EQ(portBytes[1], 0xEC);
    EXPECT_EQ(fromIp, ipv4(address.c_str()));
}

TEST_F(UdpChannelTest, CreatedChannelReceivesFromAnyone)
{
    ASSERT_TRUE(channel.create("127.0.0.1", 0, "127.0.0.1", peer.port()));
    UdpPeer stranger("127.0.0.2");
    ASSERT_TRUE(stranger.sendTo({'s'}, "127.0.0.1", localPort(channel)));
    uint8_t buffer[256];
    uint32_t fromIp = 0;
    ASSERT_EQ(channel.recvFrom(buffer, 256, &fromIp, nullptr), 1);
    EXPECT_EQ(fromIp, ipv4("127.0.0.2"));
}

namespace {

// Which threads the read callback ran on, with what.
class ThreadRecorder {
public:
    static void onData(const uint8_t* data, int32_t len, void* self)
    {
        auto* recorder = static_cast<ThreadRecorder*>(self);
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->pieces.push_back({Bytes(data, data + len), std::this_thread::get_id()});
        recorder->changed.notify_all();
    }
    struct Piece {
        Bytes bytes;
        std::thread::id thread;
    };
    std::vector<Piece> waitForPieces(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return pieces.size() >= count; });
        return pieces;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Piece> pieces;
};

KvThreadIO::Clock::time_point inSeconds(int seconds)
{
    return KvThreadIO::Clock::now() + std::chrono::seconds(seconds);
}

}  // namespace

TEST(UdpCallerReceive, TheCallerReceivesWhileTheReadThreadRestsThenHandsBack)
{
    UdpPeer peer;
    UdpPeer stranger("127.0.0.2");
    ASSERT_TRUE(stranger.isBound());
    ThreadRecorder recorder;
    KvUdpClientIO_posix channel;
    channel.setReadCallback(&ThreadRecorder::onData, &recorder);
    ASSERT_TRUE(channel.open("127.0.0.1", 0, "127.0.0.1", peer.port()));
    const uint16_t port = localPort(channel);
    ASSERT_TRUE(channel.takeOverReceiving());
    EXPECT_TRUE(channel.isReceivingOnCaller());

    // Nothing came: the wait ends at its deadline with nothing passed on.
    EXPECT_EQ(channel.receiveOnCaller(KvThreadIO::Clock::now() + std::chrono::milliseconds(20), 1), 0);
    // Queued datagrams are taken up to the count asked for; a stranger's is dropped.
    ASSERT_TRUE(peer.sendTo({'1'}, "127.0.0.1", port));
    ASSERT_TRUE(stranger.sendTo({'x'}, "127.0.0.1", port));
    ASSERT_TRUE(peer.sendTo({'2', '2'}, "127.0.0.1", port));
    ASSERT_TRUE(peer.sendTo({'3'}, "127.0.0.1", port));
    EXPECT_EQ(channel.receiveOnCaller(inSeconds(10), 2), 2);
    EXPECT_EQ(channel.receiveOnCaller(inSeconds(10), 5), 1);
    // The receive ring is the read thread's: input taken here bypasses it.
    EXPECT_EQ(channel.bufferedInput(), 0u);

    channel.handBackReceiving();
    EXPECT_FALSE(channel.isReceivingOnCaller());
    ASSERT_TRUE(peer.sendTo({'4'}, "127.0.0.1", port));
    const std::vector<ThreadRecorder::Piece> pieces = recorder.waitForPieces(4);
    ASSERT_EQ(pieces.size(), 4u);
    const Bytes expected[] = {{'1'}, {'2', '2'}, {'3'}, {'4'}};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(pieces[i].bytes, expected[i]) << i;
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(pieces[i].thread, std::this_thread::get_id()) << i;
    EXPECT_NE(pieces[3].thread, std::this_thread::get_id()) << "the read thread did not take over again";
}

TEST(UdpCallerReceive, AnInterruptOrACloseEndsTheCallersWaitAtOnce)
{
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "close" : "interrupt");
        UdpPeer peer;
        ThreadRecorder recorder;
        KvUdpClientIO_posix channel;
        channel.setReadCallback(&ThreadRecorder::onData, &recorder);
        ASSERT_TRUE(channel.open("127.0.0.1", 0, "127.0.0.1", peer.port()));
        ASSERT_TRUE(channel.takeOverReceiving());
        // A wait of a minute: only the interruption can end it within the bound below.
        auto waiting = std::async(std::launch::async, [&] { return channel.receiveOnCaller(inSeconds(60), 1); });
        if (closing)
            channel.close();
        else
            channel.interruptReceiveOnCaller();
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(waiting.get(), 0);
        EXPECT_EQ(channel.isOpen(), !closing);
        if (closing)
            continue;
        // An interruption while nobody waits is not left for the read
        // thread, whose every wait it would end before it looks at the input.
        channel.interruptReceiveOnCaller();
        channel.handBackReceiving();
        ASSERT_TRUE(peer.sendTo({'z'}, "127.0.0.1", localPort(channel)));
        const std::vector<ThreadRecorder::Piece> pieces = recorder.waitForPieces(1);
        ASSERT_EQ(pieces.size(), 1u);
        // Delivered by the read thread (which fills the ring only after the
        // callback, so the ring is no sign yet).
        EXPECT_NE(pieces[0].thread, std::this_thread::get_id());
    }
}

namespace {

// The two paths a printer's channel receives on: its read thread, and the
// caller that took receiving over (the worker during a transfer).
enum class ReceivePath { ReadThread, Caller };

const char* pathName(ReceivePath path)
{
    return path == ReceivePath::ReadThread ? "read thread" : "caller";
}

// A channel open to a printer on 127.0.0.1, receiving on one path, with
// what it passes on and what it reports as oversized recorded.
class PrinterChannel {
    // First: the channel below calls into them until it is destroyed.
    std::mutex mutex;
    std::vector<int32_t> oversized;

public:
    explicit PrinterChannel(ReceivePath path) : path(path)
    {
        received.attachTo(channel);
        channel.setOversizedCallback(&PrinterChannel::onOversized, this);
        opened = printer.isBound() && channel.open("127.0.0.1", 0, "127.0.0.1", printer.port())
            && (path == ReceivePath::ReadThread || channel.takeOverReceiving());
    }

    bool isOpen() const { return opened; }
    uint16_t port() const { return localPort(channel); }

    // Everything passed on once a datagram was, or after ten seconds.
    Bytes firstPassedOn()
    {
        if (path == ReceivePath::Caller)
            channel.receiveOnCaller(inSeconds(10), 1);
        else
            received.waitForBytes(1, std::chrono::seconds(10));
        return received.bytes();
    }

    std::vector<int32_t> oversizedReports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return oversized;
    }

    const ReceivePath path;
    UdpPeer printer;
    KvCallbackRecorder received;
    KvUdpClientIO_posix channel;

private:
    static void onOversized(int32_t length, void* self)
    {
        auto* recorder = static_cast<PrinterChannel*>(self);
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->oversized.push_back(length);
    }

    bool opened = false;
};

}  // namespace

TEST(UdpSenderCheck, OnlyThePrintersAddressAndPortFeedEitherPath)
{
    enum Source { PrinterHostOtherPort, OtherHostPrinterPortNumber, OtherHost, Printer };
    const struct {
        const char* name;
        Source source;
        size_t size;
    } cases[] = {
        {"the printer's host, another port", PrinterHostOtherPort, 3},
        {"the printer's host, another port, oversized", PrinterHostOtherPort, 1100},
        {"another host, the printer's port number", OtherHostPrinterPortNumber, 3},
        {"another host, oversized", OtherHost, 1100},
        {"the printer, oversized", Printer, 1100},
    };
    for (const ReceivePath path : {ReceivePath::ReadThread, ReceivePath::Caller}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(pathName(path)) + ", " + c.name);
            PrinterChannel rx(path);
            ASSERT_TRUE(rx.isOpen());
            std::unique_ptr<UdpPeer> other;
            if (c.source == PrinterHostOtherPort)
                other.reset(new UdpPeer("127.0.0.1"));
            else if (c.source == OtherHostPrinterPortNumber)
                other.reset(new UdpPeer("127.0.0.2", rx.printer.port()));
            else if (c.source == OtherHost)
                other.reset(new UdpPeer("127.0.0.2"));
            UdpPeer& sender = other ? *other : rx.printer;
            ASSERT_TRUE(sender.isBound());
            ASSERT_TRUE(sender.sendTo(Bytes(c.size, 'x'), "127.0.0.1", rx.port()));
            // Queued behind it: arrives only if the first left the channel open.
            ASSERT_TRUE(rx.printer.sendTo({'o', 'k'}, "127.0.0.1", rx.port()));

            EXPECT_EQ(rx.firstPassedOn(), (Bytes{'o', 'k'}));
            EXPECT_TRUE(rx.channel.isOpen());
            EXPECT_EQ(rx.received.closeCount(), 0);
            // Only the printer's own oversized datagram is worth a report.
            EXPECT_EQ(rx.oversizedReports(), c.source == Printer ? std::vector<int32_t>{1100} : std::vector<int32_t>{});
        }
    }
}

TEST(UdpSenderCheck, AFailedReceiveStillClosesTheChannel)
{
    for (const ReceivePath path : {ReceivePath::ReadThread, ReceivePath::Caller}) {
        SCOPED_TRACE(pathName(path));
        PrinterChannel rx(path);
        ASSERT_TRUE(rx.isOpen());
        // The channel's descriptor now names a pipe with a byte in it: the
        // wait says there is input, and the receive fails (not a socket).
        // The read thread rests meanwhile, so that the swap is ordered
        // before its next receive.
        if (path == ReceivePath::ReadThread) {
            ASSERT_TRUE(rx.channel.takeOverReceiving());
        }
        int ends[2];
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        ASSERT_EQ(::dup2(ends[0], rx.channel.socketDescriptor()), rx.channel.socketDescriptor());
        ASSERT_EQ(::write(ends[1], "!", 1), 1);
        if (path == ReceivePath::ReadThread) {
            rx.channel.handBackReceiving();
        } else {
            EXPECT_EQ(rx.channel.receiveOnCaller(inSeconds(10), 1), -1);
        }
        EXPECT_TRUE(rx.received.waitForClose(std::chrono::seconds(10)));
        EXPECT_FALSE(rx.channel.isOpen());
        EXPECT_EQ(rx.received.chunkCount(), 0);
        ::close(ends[0]);
        ::close(ends[1]);
    }
}

TEST(UdpChannel, RefusesAddressesThatAreNotDottedDecimal)
{
    const char* const remotes[] = {nullptr, "", "printer.local", "1.2.3", "256.1.1.1", "127.0.0.1 ",
                                   " 127.0.0.1", "0x7f.0.0.1", "127.0.0.1.5"};
    KvUdpClientIO_posix channel;
    KvCallbackRecorder closes;
    channel.setCloseCallback(&KvCallbackRecorder::onClosed, &closes);
    const int before = openDescriptorCount();
    for (const char* remote : remotes) {
        SCOPED_TRACE(remote == nullptr ? "(null)" : remote);
        EXPECT_FALSE(channel.open(nullptr, 0, remote, 5100));
        EXPECT_FALSE(channel.create(nullptr, 0, remote, 5100));
        EXPECT_FALSE(channel.openImpl(remote));
        EXPECT_FALSE(channel.isOpen());
    }
    EXPECT_FALSE(channel.open("localhost", 0, "127.0.0.1", 5100)) << "local address too";
    EXPECT_FALSE(channel.bind("localhost", 0));
    EXPECT_EQ(channel.getRemoteIp(), 0u) << "nothing taken from a refused address";
    EXPECT_EQ(closes.closeCount(), 0);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(UdpChannel, FailedBindClosesTheChannelAgain)
{
    UdpPeer holder("127.0.0.1");
    KvUdpClientIO_posix channel;
    KvCallbackRecorder closes;
    channel.setCloseCallback(&KvCallbackRecorder::onClosed, &closes);
    const int before = openDescriptorCount();
    EXPECT_FALSE(channel.open("127.0.0.1", holder.port(), "127.0.0.1", 5100));
    EXPECT_FALSE(channel.isOpen());
    EXPECT_FALSE(channel.isReadThreadRunning());
    EXPECT_EQ(closes.closeCount(), 1);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(UdpChannel, OpenAndCloseCyclesLeaveNoDescriptorBehind)
{
    UdpPeer peer;
    const int before = openDescriptorCount();
    {
        KvUdpClientIO_posix channel;
        const int closed = openDescriptorCount();
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(channel.open(nullptr, 0, "127.0.0.1", peer.port()));
            channel.close();
            ASSERT_TRUE(channel.create("127.0.0.1", 0, "127.0.0.1", peer.port()));
            channel.close();
        }
        // Opening an open channel replaces its socket instead of leaking it.
        ASSERT_TRUE(channel.open(nullptr, 0, "127.0.0.1", peer.port()));
        ASSERT_TRUE(channel.open(nullptr, 0, "127.0.0.1", peer.port()));
        EXPECT_EQ(openDescriptorCount(), closed + 1);
        // ... and destroying an open channel releases it.
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

int intOption(int fd, int option)
{
    int value = -1;
    socklen_t size = sizeof value;
    ::getsockopt(fd, SOL_SOCKET, option, &value, &size);
    return value;
}

long timeoutOptionMs(int fd, int option)
{
    timeval tv{};
    socklen_t size = sizeof tv;
    ::getsockopt(fd, SOL_SOCKET, option, &tv, &size);
    return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

TEST(UdpChannel, OptionSettersReachTheSocket)
{
    KvUdpClientIO_posix channel;
    EXPECT_FALSE(channel.setReuseAddress(true)) << "closed";
    EXPECT_FALSE(channel.setReceiveTimeout(10)) << "closed";
    ASSERT_TRUE(channel.create(nullptr, 0, "127.0.0.1", 9));
    const int fd = channel.socketDescriptor();

    ASSERT_TRUE(channel.setLinger(true, 5));
    linger lingerValue{};
    socklen_t size = sizeof lingerValue;
    ::getsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerValue, &size);
    EXPECT_EQ(lingerValue.l_onoff, 1);
    EXPECT_EQ(lingerValue.l_linger, 5);

    struct Case {
        const char* name;
        std::function<bool()> set;
        std::function<long()> get;
        long expected;
    };
    const Case cases[] = {
        {"reuse on", [&] { return channel.setReuseAddress(true); }, [&] { return intOption(fd, SO_REUSEADDR); }, 1},
        {"reuse off", [&] { return channel.setReuseAddress(false); }, [&] { return intOption(fd, SO_REUSEADDR); }, 0},
        {"broadcast on", [&] { return channel.setBroadcast(true); }, [&] { return intOption(fd, SO_BROADCAST); }, 1},
        {"broadcast off", [&] { return channel.setBroadcast(false); }, [&] { return intOption(fd, SO_BROADCAST); }, 0},
        {"receive time-out", [&] { return channel.setReceiveTimeout(1500); }, [&] { return timeoutOptionMs(fd, SO_RCVTIMEO); }, 1500},
        {"send time-out", [&] { return channel.setSendTimeout(500); }, [&] { return timeoutOptionMs(fd, SO_SNDTIMEO); }, 500},
        // Linux doubles the buffer sizes it is given.
        {"send buffer", [&] { return channel.setSendBufferSize(32768); }, [&] { return intOption(fd, SO_SNDBUF) / 2; }, 32768},
        {"receive buffer", [&] { return channel.setReceiveBufferSize(32768); }, [&] { return intOption(fd, SO_RCVBUF) / 2; }, 32768},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.set()) << c.name;
        EXPECT_EQ(c.get(), c.expected) << c.name;
    }
}

}  // namespace
