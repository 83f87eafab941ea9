// The generic channel operations: the receive on the caller's thread, its
// wake-ups and the guarded close, on a channel over a real socket pair.

#include "ChannelTestSupport.h"

#include "KvPortListing.h"
#include "KvWakeup.h"

#include <functional>
#include <iterator>
#include <memory>

namespace {

class PairChannelTest : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    void TearDown() override
    {
        channel.reset();
        if (peer >= 0)
            ::close(peer);
    }

    void open(int readBlockSize = 64)
    {
        ASSERT_TRUE(channel->openPair(&peer, readBlockSize));
        channel->setReadCallback(&KvCallbackRecorder::onData, &received);
        channel->setWriteCallback(&KvCallbackRecorder::onData, &written);
        channel->setCloseCallback(&KvCallbackRecorder::onClosed, &received);
    }

    static KvIO::Clock::time_point in(std::chrono::milliseconds ms) { return KvIO::Clock::now() + ms; }

    std::unique_ptr<PairChannel> channel = std::make_unique<PairChannel>();
    int peer = -1;
    KvCallbackRecorder received;
    KvCallbackRecorder written;
};

TEST(PortListing, MultiStringIsSplitWithinItsBuffer)
{
    using Names = std::vector<std::string>;
    const char listed[] = "COM3\0COM10\0\0";
    EXPECT_EQ(kvMultiStringEntries(listed, sizeof listed, 2), (Names{"COM3", "COM10"}));
    EXPECT_EQ(kvMultiStringEntries(listed, sizeof listed, 1), Names{"COM3"});
    EXPECT_TRUE(kvMultiStringEntries(listed, sizeof listed, 0).empty());
    const char empty[] = "\0";
    EXPECT_TRUE(kvMultiStringEntries(empty, sizeof empty, 1).empty());
    // No terminator inside the buffer: the unterminated tail is not read.
    const char unterminated[4] = {'a', '\0', 'b', 'c'};
    EXPECT_EQ(kvMultiStringEntries(unterminated, sizeof unterminated, 2), Names{"a"});
}

// Callers that wait again for what is left of a time-out (the simulator's
// due replies, the socket's limits) spin when a wait ends before its time.
TEST(Wakeup, AWaitNeverEndsBeforeItsTime)
{
    using Clock = KvWakeup_posix::Clock;
    int quiet[2];
    ASSERT_EQ(::pipe(quiet), 0);
    KvWakeup_posix wakeup;
    for (const int ms : {1, 3, 7}) {
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(wakeup.wait(quiet[0], POLLIN, ms), KvWakeup_posix::TimedOut);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
    }
    for (const auto wait : {std::chrono::microseconds(300), std::chrono::microseconds(1500)}) {
        const Clock::time_point deadline = Clock::now() + wait;
        EXPECT_EQ(wakeup.waitUntil(quiet[0], POLLIN, deadline), KvWakeup_posix::TimedOut);
        EXPECT_GE(Clock::now(), deadline) << wait.count() << " us";
    }
    wakeup.wake();
    EXPECT_EQ(wakeup.waitUntil(quiet[0], POLLIN, Clock::time_point::max()), KvWakeup_posix::Woken);
    ::close(quiet[0]);
    ::close(quiet[1]);
}

// The neutral wake-up a program waits through on a descriptor of its own:
// what is ready, the wake-up (which wins over it), the deadline.
TEST(Wakeup, TheNeutralWaitTellsReadyWokenAndTimedOutApart)
{
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    KvWakeup wakeup;
    ASSERT_TRUE(wakeup.isValid());
    const KvWakeup::Waitable input{pipe[0], POLLIN};
    const auto soon = [] { return KvWakeup::Clock::now() + std::chrono::milliseconds(5); };
    EXPECT_EQ(wakeup.waitUntil(input, soon()), KvWakeup::TimedOut);
    ASSERT_EQ(::write(pipe[1], "x", 1), 1);
    EXPECT_EQ(wakeup.waitUntil(input, KvWakeup::Clock::time_point::max()), KvWakeup::Ready);
    wakeup.wake();
    EXPECT_EQ(wakeup.waitUntil(input, KvWakeup::Clock::time_point::max()), KvWakeup::Woken);
    wakeup.drain();
    EXPECT_EQ(wakeup.waitUntil(input, soon()), KvWakeup::Ready);
    ::close(pipe[0]);
    ::close(pipe[1]);
}

// A wait on two wake-ups, one per reason to end it, ends on either; the
// other stays set for the next wait.
TEST(Wakeup, AWaitBesideASecondWakeUpEndsOnEither)
{
    int quiet[2];
    ASSERT_EQ(::pipe(quiet), 0);
    KvWakeup_posix cancel;
    KvWakeup_posix close;
    const auto soon = [] { return KvWakeup_posix::Clock::now() + std::chrono::milliseconds(5); };
    EXPECT_EQ(cancel.waitUntil(quiet[0], POLLIN, soon(), close), KvWakeup_posix::TimedOut);
    close.wake();
    EXPECT_EQ(cancel.waitUntil(quiet[0], POLLIN, KvWakeup_posix::Clock::time_point::max(), close),
              KvWakeup_posix::Woken);
    close.drain();
    cancel.wake();
    EXPECT_EQ(cancel.waitUntil(quiet[0], POLLIN, KvWakeup_posix::Clock::time_point::max(), close),
              KvWakeup_posix::Woken);
    EXPECT_EQ(close.waitUntil(quiet[0], POLLIN, soon()), KvWakeup_posix::TimedOut) << "the cancel woke the close";
    ::close(quiet[0]);
    ::close(quiet[1]);
}

TEST_F(PairChannelTest, WriteReportsThroughTheCallbackOnlyWhenBytesWent)
{
    const Bytes data = {1, 2, 3, 4, 5};
    EXPECT_EQ(channel->write(data.data(), 0, 1000), 0);
    EXPECT_EQ(written.chunkCount(), 0);

    EXPECT_EQ(channel->write(data.data(), 5, 1000), 5);
    EXPECT_EQ(written.bytes(), data);
    EXPECT_EQ(receiveExactly(peer, 5), data);

    channel->writeLimit = 2;
    EXPECT_EQ(channel->writeFully(data.data(), 5, 1000), 5);
    EXPECT_EQ(written.chunkCount(), 4) << "2 + 2 + 1 after the first write";
    EXPECT_EQ(receiveExactly(peer, 5), data);
}

TEST_F(PairChannelTest, AReceiveWaitsForTheFirstPieceOnlyAndPassesEachToTheCallback)
{
    channel->close();
    ::close(peer);
    open(2);
    sendAll(peer, {1, 2, 3, 4, 5, 6, 7});
    // Three pieces of at most two bytes; the rest stays for the next receive.
    EXPECT_EQ(channel->receive(in(5000ms), 3), 3);
    EXPECT_EQ(received.chunkSizes(), (std::vector<int>{2, 2, 2}));
    // Asked for ten, it passes what is there and does not wait for more.
    const auto start = KvIO::Clock::now();
    EXPECT_EQ(channel->receive(in(60000ms), 10), 1);
    EXPECT_LT(KvIO::Clock::now() - start, 30s);
    EXPECT_EQ(received.bytes(), (Bytes{1, 2, 3, 4, 5, 6, 7}));
    // Nothing more comes: the deadline ends the wait, and nothing is passed.
    const auto deadline = in(20ms);
    EXPECT_EQ(channel->receive(deadline, 1), 0);
    EXPECT_GE(KvIO::Clock::now(), deadline);
    EXPECT_EQ(received.chunkCount(), 4);
    EXPECT_TRUE(channel->isOpen());
}

TEST(PairChannel, ThePieceSizeIsKeptBetweenOneAnd1024)
{
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {64, 64}, {1024, 1024}, {1025, 1024}, {5000, 1024}};
    for (const auto& c : cases) {
        PairChannel channel;
        KvCallbackRecorder received;
        channel.setReadCallback(&KvCallbackRecorder::onData, &received);
        int peer = -1;
        ASSERT_TRUE(channel.openPair(&peer, c.first));
        sendAll(peer, Bytes(2000, 0x55));
        ASSERT_EQ(channel.receive(KvIO::Clock::now() + 5s, 1), 1);
        EXPECT_EQ(received.chunkSizes(), std::vector<int>{c.second}) << "asked for " << c.first;
        channel.close();
        ::close(peer);
    }
}

TEST_F(PairChannelTest, AnInterruptEndsTheWaitingReceiveOrElseTheNextOne)
{
    // Interrupted while it waits, from another thread.
    KvIO::Clock::duration took{};
    std::thread receiver([&] {
        const auto start = KvIO::Clock::now();
        EXPECT_EQ(channel->receive(in(60000ms), 1), 0);
        took = KvIO::Clock::now() - start;
    });
    std::this_thread::sleep_for(50ms);  // most likely waiting by now; either way it must end
    channel->interruptReceive();
    receiver.join();
    EXPECT_LT(took, 30s) << "the wait was not interrupted";

    // Interrupted before it waits: the next receive ends at once, and the
    // interruption is used up by it.
    channel->interruptReceive();
    const auto start = KvIO::Clock::now();
    EXPECT_EQ(channel->receive(in(60000ms), 1), 0);
    EXPECT_LT(KvIO::Clock::now() - start, 30s);
    const auto deadline = in(30ms);
    EXPECT_EQ(channel->receive(deadline, 1), 0);
    EXPECT_GE(KvIO::Clock::now(), deadline) << "an interruption was left over";
    // Input after it is received as usual.
    sendAll(peer, {9});
    EXPECT_EQ(channel->receive(in(5000ms), 1), 1);
    EXPECT_EQ(received.bytes(), Bytes{9});
    EXPECT_TRUE(channel->isOpen());
}

TEST_F(PairChannelTest, AFailingDeviceClosesTheChannelFromTheReceive)
{
    sendAll(peer, {1, 2});
    ::close(peer);  // the device goes away after its last bytes
    peer = -1;
    EXPECT_EQ(channel->receive(in(5000ms), 1), 1);
    EXPECT_EQ(channel->receive(in(5000ms), 1), -1);
    EXPECT_FALSE(channel->isOpen());
    EXPECT_EQ(channel->closeImplCalls.load(), 1);
    EXPECT_EQ(received.closeCount(), 1);
    EXPECT_EQ(received.bytes(), (Bytes{1, 2}));
}

TEST(PairChannel, EveryOperationOnAClosedChannelGivesMinusOne)
{
    PairChannel channel;
    KvCallbackRecorder written;
    channel.setWriteCallback(&KvCallbackRecorder::onData, &written);
    channel.setReadCallback(&KvCallbackRecorder::onData, &written);
    uint8_t buffer[8] = {1, 2, 3, 4};
    const std::function<int()> operations[] = {
        [&] { return channel.write(buffer, 4, 0); },
        [&] { return channel.writeFully(buffer, 4, 0); },
        [&] { return channel.receive(KvIO::Clock::now() + 1s, 1); },
    };
    for (size_t i = 0; i < std::size(operations); ++i)
        EXPECT_EQ(operations[i](), -1) << "operation " << i;
    EXPECT_EQ(written.chunkCount(), 0);
}

TEST_F(PairChannelTest, CloseReleasesOnceAndAClosedChannelStaysQuiet)
{
    channel->close();
    EXPECT_FALSE(channel->isOpen());
    EXPECT_EQ(channel->closeImplCalls.load(), 1);
    EXPECT_EQ(received.closeCount(), 1);

    channel->close();
    EXPECT_EQ(channel->closeImplCalls.load(), 1);
    EXPECT_EQ(received.closeCount(), 1);
}

TEST_F(PairChannelTest, OverlappingCloseReturnsAtOnceAndReleasesNothing)
{
    KvOneShot firstInside;
    KvOneShot secondReturned;
    channel->duringClose = [&] {
        firstInside.set();
        secondReturned.wait();
    };
    std::thread first([&] { channel->close(); });
    ASSERT_TRUE(firstInside.wait());
    channel->close();  // must not wait for the first one
    secondReturned.set();
    first.join();
    EXPECT_EQ(channel->closeImplCalls.load(), 1);
    EXPECT_EQ(received.closeCount(), 1);
    EXPECT_FALSE(channel->isOpen());
}

TEST(PairChannel, RacingClosesReleaseOnce)
{
    for (int round = 0; round < 50; ++round) {
        PairChannel channel;
        KvCallbackRecorder closes;
        int peer = -1;
        ASSERT_TRUE(channel.openPair(&peer));
        channel.setCloseCallback(&KvCallbackRecorder::onClosed, &closes);
        KvOneShot go;
        std::thread other([&] {
            go.wait();
            channel.close();
        });
        go.set();
        channel.close();
        other.join();
        EXPECT_EQ(channel.closeImplCalls.load(), 1);
        EXPECT_EQ(closes.closeCount(), 1);
        ::close(peer);
    }
}

}  // namespace
