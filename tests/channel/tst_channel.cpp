// The channel family against the platform's backends: one set of tests for
// the UDP, serial and USB printer channels, each against a real far end (a
// loopback socket, a pseudo-terminal, a device file). Built natively it
// checks the POSIX twins; cross-built and run under wine, the Win32 ones.

#include "ChannelRigs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down: 29.9 reads as 29. Lower bounds in the tests have to allow for
// that.
long long millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Generous on purpose: the point is that a close wakes what waits instead
// of sitting out a time-out (the benchmarks measure the real figures).
constexpr long long kPromptMs = 1500;

// Larger than any driver or pipe buffer, so that a write to a far end that
// does not read has to wait.
constexpr std::size_t kStallingWrite = 256 * 1024;

// Runs each test once per channel kind, with a fresh far end, channel and log. The channel starts
// closed; a test calls open itself, and may do so again after a close.
template <typename Kind>
class ChannelTest : public ::testing::Test {
protected:
    using Channel = typename Kind::Channel;

    void SetUp() override
    {
        peer = Kind::makePeer();
        // A failure here skips the test body but not TearDown, which therefore checks for a
        // missing channel.
        ASSERT_TRUE(peer->isReady()) << peer->why();
        channel.reset(new Channel);
        // Set before any open, so that the first bytes and the first close are already recorded.
        // The channel keeps using the log's address, so the log has to outlive it.
        channel->setReadCallback(&KvCallbackRecorder::onData, &log);
        channel->setCloseCallback(&KvCallbackRecorder::onClosed, &log);
    }

    // The channel goes first: its threads call into the log and the far end
    // must outlive it.
    void TearDown() override
    {
        if (channel)
            channel->close();
        channel.reset();
    }

    bool open() { return Kind::open(*channel, *peer); }

    // The order of these members matters: they are destroyed from last to first, so the channel
    // would go before the far end and the log even without TearDown.
    KvCallbackRecorder log;
    std::unique_ptr<ChannelPeer> peer;
    std::unique_ptr<Channel> channel;
};

using ChannelKinds = ::testing::Types<UdpKind, ComKind, UsbKind>;
TYPED_TEST_SUITE(ChannelTest, ChannelKinds, KindNames);

TYPED_TEST(ChannelTest, ClosedChannelRefusesEveryOperation)
{
    auto& c = *this->channel;
    // A recorder of its own for writes, to show that a refused write does not reach the write
    // callback either.
    KvCallbackRecorder writes;
    c.setWriteCallback(&KvCallbackRecorder::onData, &writes);
    uint8_t buffer[16] = {1, 2, 3};
    struct Case {
        const char* operation;
        std::function<int()> call;
    };
    // The calls are wrapped so that one loop can demand the same -1 from each and name the one
    // that differs.
    const Case cases[] = {
        {"write", [&] { return c.write(buffer, 3, 100); }},
        {"writeFully", [&] { return c.writeFully(buffer, 3, 100); }},
        {"receive", [&] { return c.receive(Clock::now() + 100ms, 1); }},
    };
    for (const Case& each : cases)
        EXPECT_EQ(each.call(), -1) << each.operation;
    c.close();
    EXPECT_EQ(this->log.closeCount(), 0) << "closing a closed channel calls no one";
    EXPECT_TRUE(writes.bytes().empty());
    EXPECT_TRUE(this->log.bytes().empty());
}

TYPED_TEST(ChannelTest, BytesTravelBothWays)
{
    ASSERT_TRUE(this->open());
    EXPECT_TRUE(this->channel->isOpen());
    KvCallbackRecorder writes;
    this->channel->setWriteCallback(&KvCallbackRecorder::onData, &writes);

    // A terminal line left in its usual mode could translate or swallow bytes such as the carriage
    // return, 0x11 and 0x13, so they show whether the line is really raw.
    const Bytes request = {0xA5, 0x0D, 0x00, 0x11, 0x13};
    ASSERT_EQ(this->channel->write(request.data(), 5, 1000), 5);
    EXPECT_EQ(writes.bytes(), request) << "the write callback sees what was written";
    EXPECT_EQ(this->peer->receive(5), request) << "binary bytes pass unchanged";
    EXPECT_EQ(this->channel->write(request.data(), 0, 1000), 0);
    // Still one piece after two writes: the first was reported whole, the empty one not at all.
    EXPECT_EQ(writes.chunkSizes().size(), 1u) << "an empty write calls no callback";

    const Bytes reply = kvTestPatternBytes(200, 3);
    ASSERT_TRUE(this->peer->send(reply));
    ASSERT_TRUE(this->log.receiveBytes(*this->channel, 200));
    EXPECT_EQ(this->log.bytes(), reply);
}

TYPED_TEST(ChannelTest, ReceivedPiecesHoldAtMostTheReadBlock)
{
    ASSERT_TRUE(this->open());
    // A datagram channel gets three datagrams, a stream one long reply.
    Bytes sent;
    // Each part is 1000 bytes, just under the 1024-byte UDP read block, so a datagram fits in one
    // piece. The 3000 bytes together exceed every kind's block: a stream needs at least 3 pieces
    // at 1024 bytes, or 47 at the USB block of 64.
    for (int i = 0; i < 3; ++i) {
        const Bytes part = kvTestPatternBytes(1000, static_cast<uint8_t>(i));
        if (TypeParam::kDatagrams) {
            ASSERT_TRUE(this->peer->send(part));
        }
        sent.insert(sent.end(), part.begin(), part.end());
    }
    if (!TypeParam::kDatagrams) {
        ASSERT_TRUE(this->peer->send(sent));
    }
    ASSERT_TRUE(this->log.receiveBytes(*this->channel, sent.size()));
    EXPECT_EQ(this->log.bytes(), sent) << "in order, nothing lost or repeated";
    // Streams may be split anywhere as long as no piece exceeds the block, so exact sizes are
    // demanded only of datagrams.
    const std::vector<int> sizes = this->log.chunkSizes();
    for (int size : sizes)
        EXPECT_LE(size, TypeParam::kReadBlockSize);
    if (TypeParam::kDatagrams) {
        EXPECT_EQ(sizes, (std::vector<int>{1000, 1000, 1000})) << "one piece per datagram";
    }
}

TYPED_TEST(ChannelTest, AReceiveEndsAtItsDeadlineWithNothing)
{
    ASSERT_TRUE(this->open());
    const Clock::time_point deadline = Clock::now() + 300ms;
    // Zero means that the time passed without input, as distinct from the -1 of a closed or failed
    // channel.
    EXPECT_EQ(this->channel->receive(deadline, 1), 0);
    // The wait must not end early, and the next check allows at most 1500 ms of delay after the
    // deadline.
    EXPECT_GE(Clock::now(), deadline);
    EXPECT_LT(millisecondsSince(deadline), kPromptMs);
    EXPECT_TRUE(this->channel->isOpen());
    EXPECT_EQ(this->log.closeCount(), 0);
}

TYPED_TEST(ChannelTest, WriteTimeOutCancelsAWriteTheDeviceDoesNotTake)
{
    if (TypeParam::kDatagrams)
        GTEST_SKIP() << "a datagram is sent or refused at once";
    ASSERT_TRUE(this->open());
    const Bytes big = kvTestPatternBytes(kStallingWrite);
    // Starts before the write, so the time-out message is caught.
    DebugOutputCapture debug;
    const Clock::time_point start = Clock::now();
    const int written = this->channel->write(big.data(), static_cast<int>(big.size()), 300);
    const long long elapsed = millisecondsSince(start);
    const std::string messages = debug.finish();
    // The result is the number of bytes taken before the stall, anywhere from 0 to 262143, and not
    // an error code.
    EXPECT_GE(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));
    // Leaves 50 ms of slack below the 300 ms time-out for coarse timers.
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 5000);
    // Compared character for character, with the count the write returned, so the wording has to
    // match the channel's message exactly.
    const std::string expected =
        "Write canceled on timeout 300. Writted bytes " + std::to_string(written) + ".\r\n";
    EXPECT_EQ(messages, expected);
    EXPECT_TRUE(this->channel->isOpen()) << "a time-out is no device failure";
}

TYPED_TEST(ChannelTest, CloseEndsAPendingWrite)
{
    if (TypeParam::kDatagrams)
        GTEST_SKIP() << "a datagram is sent or refused at once";
    ASSERT_TRUE(this->open());
    const Bytes big = kvTestPatternBytes(kStallingWrite);
    DebugOutputCapture debug;
    // Starts at a value that the check below rejects, so the -1 must come from the write itself.
    std::atomic<int> written{1};
    KvOneShot started;
    std::thread writer([&] {
        started.set();
        // A minute is far beyond kPromptMs, so only the close can end this write in time.
        written = this->channel->write(big.data(), static_cast<int>(big.size()), 60000);
    });
    // The signal comes just before the write call, not from inside it, hence the extra pause.
    ASSERT_TRUE(started.wait());
    std::this_thread::sleep_for(200ms);  // let the write settle into its wait
    const Clock::time_point start = Clock::now();
    this->channel->close();
    writer.join();
    EXPECT_LT(millisecondsSince(start), kPromptMs);
    // A close yields -1 even if part of the data had already gone out, whereas a time-out returns
    // the partial count.
    EXPECT_EQ(written.load(), -1);
    EXPECT_NE(debug.finish().find("Write exit on closed\r\n"), std::string::npos);
    EXPECT_FALSE(this->channel->isOpen());
    EXPECT_EQ(this->log.closeCount(), 1);
}

// A cancel and a close from another thread both end a receive that waits:
// the one quietly, the channel staying open; the other closing it.
TYPED_TEST(ChannelTest, AnInterruptOrACloseEndsAWaitingReceiveAtOnce)
{
    for (const bool closing : {false, true}) {
        SCOPED_TRACE(closing ? "close" : "interrupt");
        ASSERT_TRUE(this->open());
        // Taken after the open on purpose. The interrupt round leaves the channel open and the
        // close round opens it again, so only callbacks from here on belong to this round.
        const int closesBefore = this->log.closeCount();
        DebugOutputCapture debug;
        std::atomic<int> result{1};
        std::atomic<long long> took{0};
        KvOneShot entered;
        std::thread receiver([&] {
            entered.set();
            const Clock::time_point start = Clock::now();
            // With a deadline an hour away, only the interrupt or the close can end this receive
            // within the test.
            result = this->channel->receive(start + 3600s, 1);
            took = millisecondsSince(start);
        });
        ASSERT_TRUE(entered.wait());
        std::this_thread::sleep_for(100ms);  // let the receive settle into its wait
        if (closing)
            this->channel->close();
        else
            this->channel->interruptReceive();
        receiver.join();
        const std::string messages = debug.finish();
        // The clock starts inside the receiving thread, so the 100 ms settling pause is part of
        // the figure and is added to the limit: 1600 ms in all.
        EXPECT_LT(took.load(), 100 + kPromptMs);
        EXPECT_EQ(this->channel->isOpen(), !closing);
        if (closing) {
            // After a close either 0 or -1 is accepted; an interrupt must give exactly 0, just as
            // a quiet deadline does.
            EXPECT_LE(result.load(), 0);
            EXPECT_EQ(this->log.closeCount(), closesBefore + 1);
            uint8_t byte = 0;
            EXPECT_EQ(this->channel->write(&byte, 1, 100), -1);
        } else {
            EXPECT_EQ(result.load(), 0);
            EXPECT_EQ(messages, "");
            // Used up by the receive it ended: the next one takes input.
            ASSERT_TRUE(this->peer->send({0x42}));
            // An interrupt that stayed pending would end this receive too, before the byte was
            // taken.
            EXPECT_TRUE(this->log.receiveBytes(*this->channel, 1));
        }
    }
}

TYPED_TEST(ChannelTest, TwoThreadsClosingAtOnceCloseOnce)
{
    // The race may go well by chance, so it is run eight times on the same channel object.
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(this->open());
        std::atomic<int> waiting{2};
        auto closer = [&] {
            // Both leave the barrier together, so the closes overlap.
            --waiting;
            // Spins until both threads have counted themselves in; yielding lets the other one run
            // if they share a processor.
            while (waiting.load() > 0)
                std::this_thread::yield();
            this->channel->close();
        };
        std::thread first(closer);
        std::thread second(closer);
        first.join();
        second.join();
        EXPECT_FALSE(this->channel->isOpen());
        // The log is not reset between rounds, so the total equals the round number: 3 after the
        // third. A doubled callback shows at once.
        EXPECT_EQ(this->log.closeCount(), round) << "one close callback per close";
    }
    // The channel object is reused for the next operation.
    ASSERT_TRUE(this->open());
    ASSERT_TRUE(this->peer->send({0x42}));
    EXPECT_TRUE(this->log.receiveBytes(*this->channel, 1));
}

TYPED_TEST(ChannelTest, AFailingDeviceClosesTheChannelFromTheReceive)
{
    ASSERT_TRUE(this->open());
    // The device is broken while the channel is open, and nothing tells the channel; it has to
    // find out by receiving.
    if (!this->peer->breakDevice())
        GTEST_SKIP() << "this platform's fixture cannot break the device";
    // The first receive after the failure finds it and closes the channel.
    const Clock::time_point deadline = Clock::now() + 10s;
    int result = 0;
    // Results of zero or more keep the loop going, since some input or an empty wake-up may come
    // before the error. The deadline bounds the loop if no error appears.
    while (result >= 0 && Clock::now() < deadline)
        result = this->channel->receive(deadline, 1);
    EXPECT_EQ(result, -1);
    EXPECT_FALSE(this->channel->isOpen());
    // The test has not called close, so this one callback comes from the receive that met the
    // failure.
    EXPECT_EQ(this->log.closeCount(), 1);
}

TYPED_TEST(ChannelTest, SleepPausesForReal)
{
    const Clock::time_point start = Clock::now();
    this->channel->sleepMs(30);
    // One less than asked, because the elapsed time is rounded down. The channel was not opened:
    // the pause does not need it.
    EXPECT_GE(millisecondsSince(start), 29);
}

// UDP only: what the datagram channel adds.

TEST(UdpChannel, OnlyThePeerAddressFeedsTheReadPath)
{
    LoopbackSocket stranger;
    ASSERT_TRUE(stranger.isBound());
    KvCallbackRecorder log;
    KvPlatformUdpClientIO channel;
    channel.setReadCallback(&KvCallbackRecorder::onData, &log);
    channel.setCloseCallback(&KvCallbackRecorder::onClosed, &log);
    // The printer is at 127.0.0.2; everything here comes from 127.0.0.1.
    ASSERT_TRUE(channel.open("127.0.0.1", 0, "127.0.0.2", 5100));
    // Local port 0 was asked for, so the stranger has to be told which one the system chose.
    const uint16_t port = localPortOf(channel);
    ASSERT_TRUE(stranger.sendTo({'x'}, port));
    // Oversized: from the printer it would close the channel.
    ASSERT_TRUE(stranger.sendTo(Bytes(1500, 'y'), port));
    // Passes only if the full half second brings no byte, although both datagrams did reach the
    // channel's port.
    EXPECT_FALSE(log.receiveBytes(channel, 1, 500ms));
    EXPECT_TRUE(channel.isOpen());
    EXPECT_EQ(log.closeCount(), 0);
    channel.close();
}

TEST(UdpChannel, OnlyThePrintersPortFeedsTheReadPathAndItsOversizedDatagramIsDropped)
{
    LoopbackSocket printer;
    // Shares the printer's address, so only the port can tell the two apart.
    LoopbackSocket neighbour;  // the printer's host, another port
    ASSERT_TRUE(printer.isBound());
    ASSERT_TRUE(neighbour.isBound());
    KvCallbackRecorder log;
    KvPlatformUdpClientIO channel;
    log.attachTo(channel);
    std::vector<int32_t> oversized;
    // A lambda without captures converts to the plain function pointer needed here; the list
    // travels through the context pointer instead. The channel is closed at the end of the test,
    // before the list goes.
    channel.setOversizedCallback(
        [](int32_t length, void* seen) { static_cast<std::vector<int32_t>*>(seen)->push_back(length); }, &oversized);
    ASSERT_TRUE(channel.open("127.0.0.1", 0, "127.0.0.1", printer.port()));
    const uint16_t port = localPortOf(channel);
    ASSERT_TRUE(neighbour.sendTo({'x'}, port));
    ASSERT_TRUE(neighbour.sendTo(Bytes(1500, 'y'), port));
    ASSERT_TRUE(printer.sendTo(Bytes(1100, 'z'), port));
    // Sent last, so by the time these two bytes arrive the three datagrams before them have been
    // dealt with.
    ASSERT_TRUE(printer.sendTo({'o', 'k'}, port));
    ASSERT_TRUE(log.receiveBytes(channel, 2));
    EXPECT_EQ(log.bytes(), (Bytes{'o', 'k'}));
    EXPECT_TRUE(channel.isOpen());
    EXPECT_EQ(log.closeCount(), 0);
#ifdef _WIN32
    const int32_t wholeLength = 0;  // Winsock does not tell it
#else
    const int32_t wholeLength = 1100;
#endif
    // Exactly one entry: the printer's 1100 bytes are reported, the neighbour's 1500 are not.
    EXPECT_EQ(oversized, std::vector<int32_t>{wholeLength});
    channel.close();
}

TEST(UdpChannel, AChannelWithoutLocalAddressHearsTheReplyToItsFirstSend)
{
    LoopbackSocket printer;
    ASSERT_TRUE(printer.isBound());
    KvCallbackRecorder log;
    KvPlatformUdpClientIO channel;
    channel.setReadCallback(&KvCallbackRecorder::onData, &log);
    // Without a local address the socket stays unbound, so its port is not known yet.
    ASSERT_TRUE(channel.open(nullptr, 0, "127.0.0.1", printer.port()));
    EXPECT_EQ(localPortOf(channel), 0) << "bound only by its first send";
    EXPECT_EQ(channel.getRemotePort(), printer.port());
    ASSERT_EQ(channel.write(reinterpret_cast<const uint8_t*>("hi"), 2, 1000), 2);
    EXPECT_EQ(printer.receive(), (Bytes{'h', 'i'}));
    // Asked for again after the write, because sending is what made the system assign a port.
    const uint16_t port = localPortOf(channel);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(printer.sendTo({'o', 'k'}, port));
    EXPECT_TRUE(log.receiveBytes(channel, 2));
    EXPECT_EQ(log.bytes(), (Bytes{'o', 'k'}));
    channel.close();
}

TEST(UdpChannel, RecvFromRefusesOversizedDatagramsAndNamesTheSender)
{
    LoopbackSocket sender;
    ASSERT_TRUE(sender.isBound());
    KvPlatformUdpClientIO channel;
    // Uses create and recvFrom directly, without any callbacks.
    ASSERT_TRUE(channel.create("127.0.0.1", 0, "127.0.0.1", sender.port()));
    uint8_t buffer[256];

    const uint16_t port = localPortOf(channel);
    // Both datagrams are queued before the first receive. The first is 44 bytes too long for the
    // buffer, the second fills it exactly, which tests the limit from both sides.
    ASSERT_TRUE(sender.sendTo(Bytes(300, 0x33), port));
    ASSERT_TRUE(sender.sendTo(Bytes(256, 0x44), port));
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    // Only keeps the test from hanging if a datagram is lost.
    ASSERT_TRUE(channel.setReceiveTimeout(2000));
    EXPECT_EQ(channel.recvFrom(buffer, 256, &fromIp, &fromPort), -1);
    EXPECT_EQ(fromIp, loopbackIp()) << "the sender of a refused datagram is named too";
    // The refused datagram was used up by the call that refused it, so this call gets the
    // following one instead of failing again.
    EXPECT_EQ(channel.recvFrom(buffer, 256, &fromIp, &fromPort), 256) << "the next one is whole";
    EXPECT_EQ(buffer[255], 0x44);
    uint8_t portBytes[2];
    // Copied out bytewise to check the order in memory: port 5100 is 0x13EC and must stand as
    // 0x13, then 0xEC.
    std::memcpy(portBytes, &fromPort, 2);
    EXPECT_EQ(portBytes[0], sender.port() >> 8) << "the port as it stands on the wire";
    EXPECT_EQ(portBytes[1], sender.port() & 0xFF);

    ASSERT_TRUE(channel.setReceiveTimeout(50));
    const Clock::time_point start = Clock::now();
    // A time-out gives 0, where the oversized datagram gave -1, and it leaves the channel open.
    EXPECT_EQ(channel.recvFrom(buffer, 256, &fromIp, &fromPort), 0) << "time-out";
    EXPECT_LT(millisecondsSince(start), 1000);
    EXPECT_TRUE(channel.isOpen());
}

TEST(UdpChannel, CloseWakesARecvFromOnAnotherThread)
{
    KvPlatformUdpClientIO channel;
    ASSERT_TRUE(channel.create("127.0.0.1", 0, "127.0.0.1", 9));
    // With no time-out set, only the close below can end the receive.
    ASSERT_TRUE(channel.setReceiveTimeout(0));  // no limit of its own
    KvOneShot entered;
    std::atomic<int> result{1};
    std::thread receiver([&] {
        uint8_t buffer[256];
        entered.set();
        result = channel.recvFrom(buffer, 256, nullptr, nullptr);
    });
    ASSERT_TRUE(entered.wait());
    std::this_thread::sleep_for(50ms);
    const Clock::time_point start = Clock::now();
    channel.close();
    receiver.join();
    EXPECT_LT(millisecondsSince(start), kPromptMs);
    // The start value of 1 would fail here, so the receive must really have returned.
    EXPECT_LE(result.load(), 0);
    uint8_t buffer[4] = {};
    // Calls made after the close are refused at once instead of waiting, even though no time-out
    // is set.
    EXPECT_EQ(channel.recvFrom(buffer, 4, nullptr, nullptr), -1) << "closed";
    EXPECT_EQ(channel.sendTo(buffer, 4, loopbackIp(), 9), -1) << "closed";
}

TEST(UdpChannel, RefusesAddressesThatAreNotDottedDecimal)
{
    const char* const remotes[] = {nullptr,      "",           "printer.local", "1.2.3",      "256.1.1.1",
                                   "127.0.0.1 ", " 127.0.0.1", "0x7f.0.0.1",    "127.0.0.1.5", "010.0.0.1",
                                   "1.2.3.4x",   "-1.2.3.4"};
    KvPlatformUdpClientIO channel;
    KvCallbackRecorder log;
    channel.setCloseCallback(&KvCallbackRecorder::onClosed, &log);
    for (const char* remote : remotes) {
        SCOPED_TRACE(remote == nullptr ? "(null)" : remote);
        // Each way of setting the remote address is tried, since all of them have to refuse it and
        // leave the channel closed.
        EXPECT_FALSE(channel.open(nullptr, 0, remote, 5100));
        EXPECT_FALSE(channel.create(nullptr, 0, remote, 5100));
        EXPECT_FALSE(channel.openImpl(remote));
        EXPECT_FALSE(channel.isOpen());
    }
    EXPECT_FALSE(channel.open("localhost", 0, "127.0.0.1", 5100)) << "the local address too";
    EXPECT_FALSE(channel.bind("localhost", 0));
    EXPECT_EQ(channel.getRemoteIp(), 0u) << "nothing taken from a refused address";
    // Nothing was ever opened, so a refusal must not be announced as a close.
    EXPECT_EQ(log.closeCount(), 0);
}

} // namespace
