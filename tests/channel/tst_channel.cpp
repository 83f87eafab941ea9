// The channel family against the platform's backends: one set of tests for
// the UDP, serial and USB printer channels, each against a real far end (a
// loopback socket, a pseudo-terminal, a device file). Built natively it
// checks the POSIX twins; cross-built and run under wine, the Win32 ones.

#include "ChannelRigs.h"
#include "KvDiagnostics.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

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

template <typename Kind>
class ChannelTest : public ::testing::Test {
protected:
    using Channel = typename Kind::Channel;

    void SetUp() override
    {
        peer = Kind::makePeer();
        ASSERT_TRUE(peer->isReady()) << peer->why();
        channel.reset(new Channel);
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

    KvCallbackRecorder log;
    std::unique_ptr<ChannelPeer> peer;
    std::unique_ptr<Channel> channel;
};

using ChannelKinds = ::testing::Types<UdpKind, ComKind, UsbKind>;
TYPED_TEST_SUITE(ChannelTest, ChannelKinds, KindNames);

TYPED_TEST(ChannelTest, ClosedChannelRefusesEveryOperation)
{
    auto& c = *this->channel;
    KvCallbackRecorder writes;
    c.setWriteCallback(&KvCallbackRecorder::onData, &writes);
    uint8_t buffer[16] = {1, 2, 3};
    const uint8_t sequence[] = {0x61, 0x62};
    bool found = true;
    const KvIO::CancelFlag cancel{false};
    struct Case {
        const char* operation;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"write", [&] { return c.write(buffer, 3, 100); }},
        {"read", [&] { return c.read(buffer, 3, 100); }},
        {"read with cancel", [&] { return c.read(buffer, 3, 100, &cancel); }},
        {"readUntil", [&] { return c.readUntil(buffer, 3, 100, 0x0D); }},
        {"readUntilSequence", [&] { return c.readUntilSequence(buffer, 3, 100, sequence, 2, &found); }},
        {"readFully", [&] { return c.readFully(buffer, 3, 100); }},
        {"writeFully", [&] { return c.writeFully(buffer, 3, 100); }},
        {"writeAndReadByte", [&] { return c.writeAndReadByte(buffer, 3, 100); }},
        {"writeThenRead", [&] { return c.writeThenRead(buffer, 3, buffer + 4, 3, 100); }},
    };
    for (const Case& each : cases)
        EXPECT_EQ(each.call(), -1) << each.operation;
    EXPECT_TRUE(found) << "left untouched by a refused readUntilSequence";
    c.close();
    EXPECT_EQ(this->log.closeCount(), 0) << "closing a closed channel calls no one";
    EXPECT_TRUE(writes.bytes().empty());
}

TYPED_TEST(ChannelTest, BytesTravelBothWays)
{
    ASSERT_TRUE(this->open());
    EXPECT_TRUE(this->channel->isOpen());
    KvCallbackRecorder writes;
    this->channel->setWriteCallback(&KvCallbackRecorder::onData, &writes);

    const Bytes request = {0xA5, 0x0D, 0x00, 0x11, 0x13};
    ASSERT_EQ(this->channel->write(request.data(), 5, 1000), 5);
    EXPECT_EQ(writes.bytes(), request) << "the write callback sees what was written";
    EXPECT_EQ(this->peer->receive(5), request) << "binary bytes pass unchanged";
    EXPECT_EQ(this->channel->write(request.data(), 0, 1000), 0);
    EXPECT_EQ(writes.chunkSizes().size(), 1u) << "an empty write calls no callback";

    const Bytes reply = kvTestPatternBytes(200, 3);
    ASSERT_TRUE(this->peer->send(reply));
    ASSERT_TRUE(this->log.waitForBytes(200));
    EXPECT_EQ(this->log.bytes(), reply);
    uint8_t pulled[200] = {};
    ASSERT_EQ(this->channel->readFully(pulled, 200, 1000), 200) << "the ring holds what the callback saw";
    EXPECT_EQ(Bytes(pulled, pulled + 200), reply);
}

TYPED_TEST(ChannelTest, ReadsComeInChunksOfAtMostTheReadBlock)
{
    ASSERT_TRUE(this->open());
    EXPECT_EQ(this->channel->getReadBlockSize(), TypeParam::kReadBlockSize);
    // A datagram channel gets three datagrams, a stream one long reply.
    Bytes sent;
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
    ASSERT_TRUE(this->log.waitForBytes(sent.size()));
    EXPECT_EQ(this->log.bytes(), sent) << "in order, nothing lost or repeated";
    const std::vector<int> sizes = this->log.chunkSizes();
    for (int size : sizes)
        EXPECT_LE(size, TypeParam::kReadBlockSize);
    if (TypeParam::kDatagrams) {
        EXPECT_EQ(sizes, (std::vector<int>{1000, 1000, 1000})) << "one chunk per datagram";
    }
}

TYPED_TEST(ChannelTest, ReadUntilTakesUpToTheTerminatorAndLeavesTheRest)
{
    ASSERT_TRUE(this->open());
    ASSERT_TRUE(this->peer->send({0x41, 0x42, 0x0D, 0x43, 0x44}));
    ASSERT_TRUE(this->log.waitForBytes(5));
    uint8_t line[16] = {};
    EXPECT_EQ(this->channel->readUntil(line, 16, 1000, 0x0D), 3);
    EXPECT_EQ(Bytes(line, line + 3), (Bytes{0x41, 0x42, 0x0D}));
    uint8_t rest[2] = {};
    EXPECT_EQ(this->channel->readFully(rest, 2, 1000), 2);
    EXPECT_EQ(Bytes(rest, rest + 2), (Bytes{0x43, 0x44}));

    ASSERT_TRUE(this->peer->send({0x78, 0x61, 0x61, 0x62}));
    const uint8_t sequence[] = {0x61, 0x62};
    bool found = false;
    uint8_t seen[16] = {};
    EXPECT_EQ(this->channel->readUntilSequence(seen, 16, 2000, sequence, 2, &found), 4);
    EXPECT_TRUE(found);
}

TYPED_TEST(ChannelTest, AnsweredExchangesReturnTheReply)
{
    ASSERT_TRUE(this->open());
    std::thread printer([this] {
        // A reply byte of 0 is a reply like any other.
        if (this->peer->receive(3).size() == 3)
            this->peer->send({0x00});
        if (this->peer->receive(2).size() == 2)
            this->peer->send({0x5A, 0xA5, 0x01});
    });
    const uint8_t question[] = {0x10, 0x20, 0x30};
    EXPECT_EQ(this->channel->writeAndReadByte(question, 3, 3000), 0x00);
    uint8_t reply[3] = {};
    EXPECT_EQ(this->channel->writeThenRead(question, 2, reply, 3, 3000), 3);
    printer.join();
    EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{0x5A, 0xA5, 0x01}));
}

TYPED_TEST(ChannelTest, ReadFullyReturnsWhatArrivedByTheTimeOut)
{
    ASSERT_TRUE(this->open());
    ASSERT_TRUE(this->peer->send({1, 2, 3, 4}));
    uint8_t buffer[10] = {};
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(this->channel->readFully(buffer, 10, 1000), 4);
    // One second on the calendar clock: more than one, at most about three.
    EXPECT_GE(millisecondsSince(start), 900);
    EXPECT_LT(millisecondsSince(start), 4000);
    EXPECT_TRUE(this->channel->isOpen());
}

TYPED_TEST(ChannelTest, WriteTimeOutCancelsAWriteTheDeviceDoesNotTake)
{
    if (TypeParam::kDatagrams)
        GTEST_SKIP() << "a datagram is sent or refused at once";
    ASSERT_TRUE(this->open());
    const Bytes big = kvTestPatternBytes(kStallingWrite);
    DebugOutputCapture debug;
    const Clock::time_point start = Clock::now();
    const int written = this->channel->write(big.data(), static_cast<int>(big.size()), 300);
    const long long elapsed = millisecondsSince(start);
    const std::string messages = debug.finish();
    EXPECT_GE(written, 0);
    EXPECT_LT(written, static_cast<int>(big.size()));
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 5000);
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
    std::atomic<int> written{1};
    KvOneShot started;
    std::thread writer([&] {
        started.set();
        written = this->channel->write(big.data(), static_cast<int>(big.size()), 60000);
    });
    ASSERT_TRUE(started.wait());
    std::this_thread::sleep_for(200ms);  // let the write settle into its wait
    const Clock::time_point start = Clock::now();
    this->channel->close();
    writer.join();
    EXPECT_LT(millisecondsSince(start), kPromptMs);
    EXPECT_EQ(written.load(), -1);
    EXPECT_NE(debug.finish().find("Write exit on closed\r\n"), std::string::npos);
    EXPECT_FALSE(this->channel->isOpen());
    EXPECT_EQ(this->log.closeCount(), 1);
}

TYPED_TEST(ChannelTest, CancelFlagEndsADeviceReadQuietly)
{
    ASSERT_TRUE(this->open());
    KvIO::CancelFlag cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    DebugOutputCapture debug;
    uint8_t buffer[16];
    const Clock::time_point start = Clock::now();
    // The UDP channel ignores the flag; its receive ends within its own second.
    EXPECT_EQ(this->channel->read(buffer, 16, 3600000, &cancel), 0);
    EXPECT_LT(millisecondsSince(start), kPromptMs);
    canceller.join();
    EXPECT_EQ(debug.finish(), "");
    EXPECT_TRUE(this->channel->isOpen());
}

TYPED_TEST(ChannelTest, CloseIsPromptWhileTheReadThreadWaits)
{
    ASSERT_TRUE(this->open());
    EXPECT_TRUE(this->channel->isReadThreadRunning());
    std::this_thread::sleep_for(50ms);  // let the read thread settle in its wait
    const Clock::time_point start = Clock::now();
    this->channel->close();
    EXPECT_LT(millisecondsSince(start), kPromptMs);
    EXPECT_FALSE(this->channel->isOpen());
    EXPECT_FALSE(this->channel->isReadThreadRunning());
    EXPECT_EQ(this->log.closeCount(), 1);
    uint8_t byte = 0;
    EXPECT_EQ(this->channel->write(&byte, 1, 100), -1);
}

TYPED_TEST(ChannelTest, TwoThreadsClosingAtOnceCloseOnce)
{
    for (int round = 1; round <= 8; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(this->open());
        std::atomic<int> waiting{2};
        auto closer = [&] {
            // Both leave the barrier together, so the closes overlap.
            --waiting;
            while (waiting.load() > 0)
                std::this_thread::yield();
            this->channel->close();
        };
        std::thread first(closer);
        std::thread second(closer);
        first.join();
        second.join();
        EXPECT_FALSE(this->channel->isOpen());
        EXPECT_FALSE(this->channel->isReadThreadRunning());
        EXPECT_EQ(this->log.closeCount(), round) << "one close callback per close";
    }
    // The channel object is reused for the next operation.
    ASSERT_TRUE(this->open());
    ASSERT_TRUE(this->peer->send({0x42}));
    EXPECT_TRUE(this->log.waitForBytes(1));
}

TYPED_TEST(ChannelTest, FailingDeviceMakesTheChannelCloseItself)
{
    ASSERT_TRUE(this->open());
    testing::internal::CaptureStdout();
    if (!this->peer->breakDevice()) {
        testing::internal::GetCapturedStdout();
        GTEST_SKIP() << "this platform's fixture cannot break the device";
    }
    const bool closed = this->log.waitForCloses(1);
    // The close thread has called back; let it leave before reading traces.
    for (int i = 0; i < 500 && this->channel->isCloseThreadPending(); ++i)
        std::this_thread::sleep_for(10ms);
    const std::string traces = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(closed);
    EXPECT_FALSE(this->channel->isOpen());
    EXPECT_FALSE(this->channel->isReadThreadRunning());
    EXPECT_EQ(this->log.closeCount(), 1);
    EXPECT_NE(traces.find("StartCloseThread "), std::string::npos) << traces;
    EXPECT_NE(traces.find(" started:1\n"), std::string::npos) << traces;
    EXPECT_NE(traces.find("closeThreadFunc  "), std::string::npos) << traces;
    EXPECT_NE(traces.find(" entered:1\n"), std::string::npos) << traces;
}

// Holds the read thread in its data callback until released, so that a
// self-close stays inside the close for as long as the test needs.
struct HeldReadCallback {
    KvOneShot entered;
    KvOneShot release;
    static void onData(const uint8_t*, int32_t, void* self)
    {
        auto* held = static_cast<HeldReadCallback*>(self);
        held->entered.set();
        held->release.wait(30s);
    }
};

TYPED_TEST(ChannelTest, AReopenWaitsForASelfCloseUnderWay)
{
    ASSERT_TRUE(this->open());
    HeldReadCallback held;
    this->channel->setReadCallback(&HeldReadCallback::onData, &held);
    ASSERT_TRUE(this->peer->send({0x01}));
    ASSERT_TRUE(held.entered.wait());
    // A self-close, as a failing device starts it: its close waits for the
    // read thread, which the callback holds.
    this->channel->StartCloseThread();

    KvOneShot reopenReturned;
    bool reopened = false;
    std::thread reopener([&] {
        reopened = this->open();
        reopenReturned.set();
    });
    // Until the old close has finished, the new device must not be opened:
    // that close would take the new descriptor or handle with it.
    EXPECT_FALSE(reopenReturned.wait(300ms)) << "the reopen did not wait for the close under way";
    this->channel->setReadCallback(&KvCallbackRecorder::onData, &this->log);
    held.release.set();
    ASSERT_TRUE(reopenReturned.wait(10s));
    reopener.join();

    ASSERT_TRUE(reopened) << this->channel->lastOpenError();
    EXPECT_FALSE(this->channel->isCloseThreadPending());
    EXPECT_TRUE(this->channel->isOpen());
    EXPECT_EQ(this->log.closeCount(), 1) << "the old session closed once";
    ASSERT_TRUE(this->peer->send({0x42}));
    ASSERT_TRUE(this->log.waitForBytes(1));
    EXPECT_EQ(this->log.bytes().back(), 0x42);
}

// What an installed diagnostics handler receives, on whatever thread.
struct DiagnosticsSeen {
    static std::mutex mutex;
    static std::string traces;
    static void record(KvDiagnostic kind, const char* text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (kind == KvDiagnostic::Trace)
            traces += text;
    }
};
std::mutex DiagnosticsSeen::mutex;
std::string DiagnosticsSeen::traces;

TYPED_TEST(ChannelTest, AnInstalledDiagnosticsHandlerTakesTheCloseThreadTrace)
{
    ASSERT_TRUE(this->open());
    DiagnosticsSeen::traces.clear();
    kvSetDiagnosticsHandler(&DiagnosticsSeen::record);
    testing::internal::CaptureStdout();
    this->channel->StartCloseThread();
    const bool closed = this->log.waitForCloses(1);
    this->channel->shutdownThreads();
    kvSetDiagnosticsHandler(nullptr);
    const std::string onStdout = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(closed);
    std::lock_guard<std::mutex> lock(DiagnosticsSeen::mutex);
    EXPECT_NE(DiagnosticsSeen::traces.find("StartCloseThread "), std::string::npos) << DiagnosticsSeen::traces;
    EXPECT_NE(DiagnosticsSeen::traces.find("closeThreadFunc  "), std::string::npos) << DiagnosticsSeen::traces;
    EXPECT_EQ(onStdout.find("StartCloseThread"), std::string::npos) << "written beside the handler: " << onStdout;
}

TYPED_TEST(ChannelTest, SleepPausesForReal)
{
    const Clock::time_point start = Clock::now();
    this->channel->sleepMs(30);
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
    const uint16_t port = localPortOf(channel);
    ASSERT_TRUE(stranger.sendTo({'x'}, port));
    // Oversized: from the printer it would close the channel.
    ASSERT_TRUE(stranger.sendTo(Bytes(1500, 'y'), port));
    EXPECT_FALSE(log.waitForBytes(1, 500ms));
    EXPECT_TRUE(channel.isOpen());
    EXPECT_EQ(log.closeCount(), 0);
    channel.close();
}

TEST(UdpChannel, OnlyThePrintersPortFeedsTheReadPathAndItsOversizedDatagramIsDropped)
{
    LoopbackSocket printer;
    LoopbackSocket neighbour;  // the printer's host, another port
    ASSERT_TRUE(printer.isBound());
    ASSERT_TRUE(neighbour.isBound());
    KvCallbackRecorder log;
    KvPlatformUdpClientIO channel;
    log.attachTo(channel);
    // Written on the read thread before it passes on the reply awaited below.
    std::vector<int32_t> oversized;
    channel.setOversizedCallback(
        [](int32_t length, void* seen) { static_cast<std::vector<int32_t>*>(seen)->push_back(length); }, &oversized);
    ASSERT_TRUE(channel.open("127.0.0.1", 0, "127.0.0.1", printer.port()));
    const uint16_t port = localPortOf(channel);
    ASSERT_TRUE(neighbour.sendTo({'x'}, port));
    ASSERT_TRUE(neighbour.sendTo(Bytes(1500, 'y'), port));
    ASSERT_TRUE(printer.sendTo(Bytes(1100, 'z'), port));
    ASSERT_TRUE(printer.sendTo({'o', 'k'}, port));
    ASSERT_TRUE(log.waitForBytes(2));
    EXPECT_EQ(log.bytes(), (Bytes{'o', 'k'}));
    EXPECT_TRUE(channel.isOpen());
    EXPECT_EQ(log.closeCount(), 0);
#ifdef _WIN32
    const int32_t wholeLength = 0;  // Winsock does not tell it
#else
    const int32_t wholeLength = 1100;
#endif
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
    ASSERT_TRUE(channel.open(nullptr, 0, "127.0.0.1", printer.port()));
    EXPECT_EQ(localPortOf(channel), 0) << "bound only by its first send";
    EXPECT_EQ(channel.getRemotePort(), printer.port());
    ASSERT_EQ(channel.write(reinterpret_cast<const uint8_t*>("hi"), 2, 1000), 2);
    EXPECT_EQ(printer.receive(), (Bytes{'h', 'i'}));
    const uint16_t port = localPortOf(channel);
    ASSERT_NE(port, 0);
    ASSERT_TRUE(printer.sendTo({'o', 'k'}, port));
    EXPECT_TRUE(log.waitForBytes(2));
    EXPECT_EQ(log.bytes(), (Bytes{'o', 'k'}));
    channel.close();
}

TEST(UdpChannel, RecvFromRefusesOversizedDatagramsAndNamesTheSender)
{
    LoopbackSocket sender;
    ASSERT_TRUE(sender.isBound());
    KvPlatformUdpClientIO channel;
    ASSERT_TRUE(channel.create("127.0.0.1", 0, "127.0.0.1", sender.port()));
    EXPECT_FALSE(channel.isReadThreadRunning());
    uint8_t buffer[256];
    EXPECT_EQ(channel.read(buffer, 1, 0), -1) << "no read thread on a created channel";

    const uint16_t port = localPortOf(channel);
    ASSERT_TRUE(sender.sendTo(Bytes(300, 0x33), port));
    ASSERT_TRUE(sender.sendTo(Bytes(256, 0x44), port));
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    ASSERT_TRUE(channel.setReceiveTimeout(2000));
    EXPECT_EQ(channel.recvFrom(buffer, 256, &fromIp, &fromPort), -1);
    EXPECT_EQ(fromIp, loopbackIp()) << "the sender of a refused datagram is named too";
    EXPECT_EQ(channel.recvFrom(buffer, 256, &fromIp, &fromPort), 256) << "the next one is whole";
    EXPECT_EQ(buffer[255], 0x44);
    uint8_t portBytes[2];
    std::memcpy(portBytes, &fromPort, 2);
    EXPECT_EQ(portBytes[0], sender.port() >> 8) << "the port as it stands on the wire";
    EXPECT_EQ(portBytes[1], sender.port() & 0xFF);

    ASSERT_TRUE(channel.setReceiveTimeout(50));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(channel.recvFrom(buffer, 256, &fromIp, &fromPort), 0) << "time-out";
    EXPECT_LT(millisecondsSince(start), 1000);
    EXPECT_TRUE(channel.isOpen());
}

TEST(UdpChannel, CloseWakesARecvFromOnAnotherThread)
{
    KvPlatformUdpClientIO channel;
    ASSERT_TRUE(channel.create("127.0.0.1", 0, "127.0.0.1", 9));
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
    EXPECT_LE(result.load(), 0);
    uint8_t buffer[4] = {};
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
        EXPECT_FALSE(channel.open(nullptr, 0, remote, 5100));
        EXPECT_FALSE(channel.create(nullptr, 0, remote, 5100));
        EXPECT_FALSE(channel.openImpl(remote));
        EXPECT_FALSE(channel.isOpen());
    }
    EXPECT_FALSE(channel.open("localhost", 0, "127.0.0.1", 5100)) << "the local address too";
    EXPECT_FALSE(channel.bind("localhost", 0));
    EXPECT_EQ(channel.getRemoteIp(), 0u) << "nothing taken from a refused address";
    EXPECT_EQ(log.closeCount(), 0);
}

} // namespace
