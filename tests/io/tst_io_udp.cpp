// The POSIX UDP channel on real loopback sockets, beyond the shared channel
// suite (tests/channel): datagrams one piece each, the receive's count,
// deadline and wake-ups, the sender check (other ports and hosts, oversized
// datagrams, a failed socket), byte order, options and no descriptor left
// behind.

#include "ChannelTestSupport.h"

#include "posix/KvUdpClientIO_posix.h"

#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
#include <string>
#include <sys/time.h>

namespace {

// Asks the kernel rather than the channel, so a result of 0 means the socket is not bound yet. The
// tests use that to tell an open that binds from one that leaves binding to the first send. The
// port comes back in host byte order, ready for UdpPeer::sendTo.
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
    // The process id picks the last two octets, so test programs running side by side rarely share
    // an address. Process 1234 gives (1234 >> 8) & 0xFF = 4 and 1 + 1234 % 250 = 235, hence
    // 127.51.4.235. The last octet stays within 1 to 250, clear of 0 and 255.
    const unsigned pid = static_cast<unsigned>(::getpid());
    return "127.51." + std::to_string((pid >> 8) & 0xFF) + "." + std::to_string(1 + pid % 250);
}

// The fixture leaves the channel closed after SetUp, because how it is opened (bound, unbound,
// created) is what the tests vary.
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
        // Local port 0 with an explicit local address makes the system pick a free port during the
        // open. With a null local address the port would stay 0 until the channel sends.
        ASSERT_TRUE(channel.open("127.0.0.1", 0, "127.0.0.1", peer.port()));
        ASSERT_NE(localPort(channel), 0);
    }

    // Declared before the channel, so it is destroyed after it: the callbacks hold a plain pointer
    // to this recorder.
    KvCallbackRecorder received;
    UdpPeer peer;
    KvUdpClientIO_posix channel;
};

TEST_F(UdpChannelTest, DatagramsTravelBothWaysOneChunkEach)
{
    ASSERT_TRUE(channel.open(nullptr, 0, "127.0.0.1", peer.port()));
    EXPECT_EQ(channel.getRemoteIp(), ipv4("127.0.0.1"));
    EXPECT_EQ(channel.getRemotePort(), peer.port());

    // The channel has to send first here. It was opened without a local address, so the peer
    // learns where to answer only from the sender of this datagram.
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    ASSERT_EQ(channel.write(hello.data(), 5, 1000), 5);
    sockaddr_in from{};
    EXPECT_EQ(peer.receive(&from), hello);

    // The first send bound the channel; answer to where it came from.
    ASSERT_TRUE(peer.sendTo({'o', 'n', 'e'}, from));
    ASSERT_TRUE(peer.sendTo({'t', 'w', 'o', '!'}, from));
    EXPECT_EQ(channel.receive(KvIO::Clock::now() + 5s, 2), 2);
    EXPECT_EQ(received.chunkCount(), 2) << "one callback per datagram";
    EXPECT_EQ(received.bytes(), (Bytes{'o', 'n', 'e', 't', 'w', 'o', '!'}));
}

// Calls openImpl directly with only an address, then reads the socket's options back from the
// kernel instead of relying on what the open returned.
TEST_F(UdpChannelTest, SingleNameOpenGoesToPort5100WithoutBinding)
{
    ASSERT_TRUE(channel.openImpl("127.0.0.1"));
    EXPECT_TRUE(channel.isOpen());
    EXPECT_EQ(channel.getRemoteIp(), ipv4("127.0.0.1"));
    EXPECT_EQ(channel.getRemotePort(), 5100);
    EXPECT_EQ(localPort(channel), 0) << "bound only by its first send";

    // Starts at 0, so a getsockopt that fails cannot pass for the expected 1.
    int reuse = 0;
    int broadcast = 0;
    socklen_t size = sizeof(int);
    ::getsockopt(channel.socketDescriptor(), SOL_SOCKET, SO_REUSEADDR, &reuse, &size);
    ::getsockopt(channel.socketDescriptor(), SOL_SOCKET, SO_BROADCAST, &broadcast, &size);
    EXPECT_EQ(reuse, 1);
    EXPECT_EQ(broadcast, 0) << "a printer's channel never reaches more than one printer";
    // Without this flag a program started by the process would inherit the socket and keep its
    // port in use.
    EXPECT_TRUE(::fcntl(channel.socketDescriptor(), F_GETFD) & FD_CLOEXEC);
}

TEST_F(UdpChannelTest, WideOpenConvertsBothAddresses)
{
    // The remote address is checked by its value, the local one by its effect: a non-zero port
    // shows that the socket was bound.
    ASSERT_TRUE(channel.open(L"127.0.0.1", 0, L"127.0.0.1", peer.port()));
    EXPECT_EQ(channel.getRemoteIp(), ipv4("127.0.0.1"));
    EXPECT_NE(localPort(channel), 0);
}

TEST(UdpChannel, PortsTravelInNetworkByteOrder)
{
    const std::string address = privateLoopbackAddress();
    // The port has to be a known one whose two bytes differ. 5100 is 0x13EC; with its bytes
    // swapped it would be 0xEC13, or 60435, and the datagram would miss this peer, so that receive
    // returned empty after two seconds.
    UdpPeer printer(address.c_str(), 5100);
    if (!printer.isBound())
        GTEST_SKIP() << "port 5100 on " << address << " is taken";
    KvUdpClientIO_posix channel;
    ASSERT_TRUE(channel.create("127.0.0.1", 0, address.c_str(), 5100));

    const Bytes ping = {0x10, 0x20};
    // The address argument is in network byte order, as ipv4() returns it, while the port is in
    // host order.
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
    // Looks at the bytes as they lie in memory, so the check holds on hosts of either byte order.
    // 0x13 first means that recvFrom hands the port back in network order, unlike sendTo, which
    // takes it in host order.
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

KvIO::Clock::time_point inSeconds(int seconds)
{
    return KvIO::Clock::now() + std::chrono::seconds(seconds);
}

}  // namespace

TEST_F(UdpChannelTest, AReceiveTakesQueuedDatagramsUpToItsCountAndDropsAStrangers)
{
    UdpPeer stranger("127.0.0.2");
    ASSERT_TRUE(stranger.isBound());
    openBound();
    const uint16_t port = localPort(channel);
    // Nothing came: the wait ends at its deadline with nothing passed on.
    EXPECT_EQ(channel.receive(KvIO::Clock::now() + 20ms, 1), 0);
    ASSERT_TRUE(peer.sendTo({'1'}, "127.0.0.1", port));
    ASSERT_TRUE(stranger.sendTo({'x'}, "127.0.0.1", port));
    ASSERT_TRUE(peer.sendTo({'2', '2'}, "127.0.0.1", port));
    ASSERT_TRUE(peer.sendTo({'3'}, "127.0.0.1", port));
    // The queue holds 1, x, 22, 3. The stranger's x is dropped without using up the count, so this
    // call passes 1 and 22 and returns 2. The next one finds only 3 and returns 1 although it may
    // take five.
    EXPECT_EQ(channel.receive(inSeconds(10), 2), 2);
    EXPECT_EQ(channel.receive(inSeconds(10), 5), 1) << "waits for the first only";
    EXPECT_EQ(received.chunkSizes(), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(received.bytes(), (Bytes{'1', '2', '2', '3'}));
}

// Each dropped datagram makes the socket readable again, so a receive that restarted its time-out
// after a drop would never return. The deadline has to hold across all the drops.
TEST_F(UdpChannelTest, AStrangersSteadyStreamDoesNotHoldTheWaitPastItsDeadline)
{
    UdpPeer stranger("127.0.0.2");
    ASSERT_TRUE(stranger.isBound());
    openBound();
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        while (!stop.load())
            stranger.sendTo({'x'}, "127.0.0.1", localPort(channel));
    });
    const auto start = KvIO::Clock::now();
    // Deliberately an EXPECT: an ASSERT would leave the test with the flood thread still joinable,
    // and destroying such a std::thread ends the program.
    EXPECT_EQ(channel.receive(start + 200ms, 1), 0);
    const auto took = KvIO::Clock::now() - start;
    stop.store(true);
    flood.join();
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 20s) << "the stream held the wait";
    EXPECT_EQ(received.chunkCount(), 0);
}

TEST(UdpReceive, AnInterruptOrACloseEndsTheWaitAtOnce)
{
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "close" : "interrupt");
        UdpPeer peer;
        KvCallbackRecorder received;
        KvUdpClientIO_posix channel;
        received.attachTo(channel);
        ASSERT_TRUE(channel.open("127.0.0.1", 0, "127.0.0.1", peer.port()));
        // A wait of a minute: only the interruption can end it within the bound below.
        auto waiting = std::async(std::launch::async, [&] { return channel.receive(inSeconds(60), 1); });
        if (closing)
            channel.close();
        else
            channel.interruptReceive();
        // If this fails, the test still waits for the receive to finish, since the future from
        // std::async blocks in its destructor. It is declared after the channel, so the channel
        // outlives the call.
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        // A close that wakes the wait gives 0; one that comes before the
        // receive begins finds the channel closed, -1. Either may come first.
        const int passed = waiting.get();
        if (closing)
            EXPECT_TRUE(passed == 0 || passed == -1) << passed;
        else
            EXPECT_EQ(passed, 0);
        EXPECT_EQ(channel.isOpen(), !closing);
        EXPECT_EQ(received.closeCount(), closing ? 1 : 0);
        if (closing)
            continue;
        // The interruption is used up: the printer's next datagram is taken.
        ASSERT_TRUE(peer.sendTo({'z'}, "127.0.0.1", localPort(channel)));
        EXPECT_EQ(channel.receive(inSeconds(10), 1), 1);
        EXPECT_EQ(received.bytes(), Bytes{'z'});
    }
}

namespace {

// A channel open to a printer on 127.0.0.1, with what it passes on and what
// it reports as oversized recorded.
class PrinterChannel {
    // First: the channel below calls into them until it is destroyed.
    std::mutex mutex;
    std::vector<int32_t> oversized;

public:
    // A constructor cannot use gtest's ASSERT macros, so the outcome is kept in a flag that tests
    // must check first. The callbacks are set before the open, so nothing that arrives early is
    // missed.
    PrinterChannel()
    {
        received.attachTo(channel);
        channel.setOversizedCallback(&PrinterChannel::onOversized, this);
        opened = printer.isBound() && channel.open("127.0.0.1", 0, "127.0.0.1", printer.port());
    }

    // Tells whether the set-up worked and stays true after a later close. Ask channel.isOpen() for
    // the present state.
    bool isOpen() const { return opened; }
    uint16_t port() const { return localPort(channel); }

    // Everything passed on once a datagram was, or after ten seconds.
    Bytes firstPassedOn()
    {
        // Asks for a single datagram. Dropped ones do not count, so the call goes on past them to
        // the first that is accepted.
        channel.receive(inSeconds(10), 1);
        return received.bytes();
    }

    std::vector<int32_t> oversizedReports()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return oversized;
    }

    // The printer comes before the channel so that its port is known when the channel opens, and
    // it stays bound until the channel is gone.
    UdpPeer printer;
    KvCallbackRecorder received;
    KvUdpClientIO_posix channel;

private:
    // A plain function pointer cannot carry an object, so the recorder travels as the self
    // argument. That pointer stays good because the mutex member keeps the class from being copied
    // or moved.
    static void onOversized(int32_t length, void* self)
    {
        auto* recorder = static_cast<PrinterChannel*>(self);
        std::lock_guard<std::mutex> lock(recorder->mutex);
        recorder->oversized.push_back(length);
    }

    bool opened = false;
};

}  // namespace

TEST(UdpSenderCheck, OnlyThePrintersAddressAndPortArePassedOn)
{
    // A sender must match in both address and port. The first two sources each get one of the two
    // right, and OtherHost gets neither by design. The same port number can be bound twice here
    // because the addresses differ.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrinterChannel rx;
        ASSERT_TRUE(rx.isOpen());
        std::unique_ptr<UdpPeer> other;
        if (c.source == PrinterHostOtherPort)
            other.reset(new UdpPeer("127.0.0.1"));
        else if (c.source == OtherHostPrinterPortNumber)
            other.reset(new UdpPeer("127.0.0.2", rx.printer.port()));
        else if (c.source == OtherHost)
            other.reset(new UdpPeer("127.0.0.2"));
        // No other peer was made for the Printer case, so the printer itself sends the oversized
        // datagram.
        UdpPeer& sender = other ? *other : rx.printer;
        ASSERT_TRUE(sender.isBound());
        ASSERT_TRUE(sender.sendTo(Bytes(c.size, 'x'), "127.0.0.1", rx.port()));
        // Queued behind it: arrives only if the first left the channel open.
        ASSERT_TRUE(rx.printer.sendTo({'o', 'k'}, "127.0.0.1", rx.port()));

        // Had the first datagram been passed on, the receive would have stopped there and the
        // bytes would be its x's instead of ok.
        EXPECT_EQ(rx.firstPassedOn(), (Bytes{'o', 'k'}));
        EXPECT_TRUE(rx.channel.isOpen());
        EXPECT_EQ(rx.received.closeCount(), 0);
        // Only the printer's own oversized datagram is worth a report.
        EXPECT_EQ(rx.oversizedReports(), c.source == Printer ? std::vector<int32_t>{1100} : std::vector<int32_t>{});
    }
}

TEST(UdpSenderCheck, AFailedReceiveClosesTheChannel)
{
    PrinterChannel rx;
    ASSERT_TRUE(rx.isOpen());
    // The channel's descriptor now names a pipe with a byte in it: the wait
    // says there is input, and the receive fails (not a socket).
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // dup2 closes the socket and puts the pipe under the same number, so the channel goes on using
    // its descriptor unaware. Its close then releases this duplicate, while the test still owns
    // both ends of the pipe.
    ASSERT_EQ(::dup2(ends[0], rx.channel.socketDescriptor()), rx.channel.socketDescriptor());
    ASSERT_EQ(::write(ends[1], "!", 1), 1);
    EXPECT_EQ(rx.channel.receive(inSeconds(10), 1), -1);
    EXPECT_EQ(rx.received.closeCount(), 1);
    EXPECT_FALSE(rx.channel.isOpen());
    EXPECT_EQ(rx.received.chunkCount(), 0);
    ::close(ends[0]);
    ::close(ends[1]);
}

TEST(UdpChannel, FailedBindClosesTheChannelAgain)
{
    UdpPeer holder("127.0.0.1");
    KvUdpClientIO_posix channel;
    KvCallbackRecorder closes;
    channel.setCloseCallback(&KvCallbackRecorder::onClosed, &closes);
    // Counted after the channel is constructed, so whatever it holds while closed is part of the
    // baseline and only a leftover socket would show.
    const int before = openDescriptorCount();
    // The holder's port is taken, and SO_REUSEADDR on the channel's side would not help: Linux
    // lets UDP sockets share an address and port only if both set it.
    EXPECT_FALSE(channel.open("127.0.0.1", holder.port(), "127.0.0.1", 5100));
    EXPECT_FALSE(channel.isOpen());
    EXPECT_EQ(closes.closeCount(), 1);
    EXPECT_EQ(openDescriptorCount(), before);
}

TEST(UdpChannel, OpenAndCloseCyclesLeaveNoDescriptorBehind)
{
    UdpPeer peer;
    const int before = openDescriptorCount();
    {
        KvUdpClientIO_posix channel;
        // A second baseline, with the channel alive but closed. The count with the channel open is
        // compared with this one, the count after its destruction with the outer one.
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
        // One more than when closed: the second open's socket is there and the first one's is
        // gone.
        EXPECT_EQ(openDescriptorCount(), closed + 1);
        // ... and destroying an open channel releases it.
    }
    EXPECT_EQ(openDescriptorCount(), before);
}

int intOption(int fd, int option)
{
    // Starts at -1, which none of the expected values equals, so a failed getsockopt shows up as a
    // mismatch.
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
    // A time-out of 1500 ms is held as 1 second and 500000 microseconds, which gives 1000 + 500
    // again.
    return tv.tv_sec * 1000 + tv.tv_usec / 1000;
}

TEST(UdpChannel, OptionSettersReachTheSocket)
{
    KvUdpClientIO_posix channel;
    EXPECT_FALSE(channel.setReuseAddress(true)) << "closed";
    EXPECT_FALSE(channel.setReceiveTimeout(10)) << "closed";
    // Port 9 needs no listener, as this test sends nothing.
    ASSERT_TRUE(channel.create(nullptr, 0, "127.0.0.1", 9));
    // Read once and used by all the getters below, which holds only while the setters change the
    // open socket and do not replace it.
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
    // A buffer of 32768 is stored as 65536, and the getter halves it again. A system limit below
    // 32768 (net.core.wmem_max or rmem_max) would make these two cases fail.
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
    // The order matters: each "off" case follows its "on" case, so it has to undo a setting and
    // cannot pass on the socket's default alone.
    for (const Case& c : cases) {
        EXPECT_TRUE(c.set()) << c.name;
        EXPECT_EQ(c.get(), c.expected) << c.name;
    }
}

}  // namespace
