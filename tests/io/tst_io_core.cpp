// The generic channel operations, the guarded close, the read and close
// threads and the receive ring, on a threaded channel over a real socket pair.

#include "ChannelTestSupport.h"

#include "KvPortListing.h"
#include "KvRingBuffer.h"
#include "KvWakeup.h"

#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>

namespace {

const Bytes kTerminated = {0x41, 0x42, 0x0D, 0x43, 0x44};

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

    // Answers every request of `requestLen` bytes with `reply`, until the
    // peer end is shut down.
    std::thread responder(size_t requestLen, Bytes reply)
    {
        return std::thread([this, requestLen, reply] {
            while (receiveExactly(peer, requestLen).size() == requestLen)
                sendAll(peer, reply);
        });
    }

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

TEST(RingBuffer, HoldsOneLessThanItsCapacity)
{
    KvRingBuffer ring;
    std::vector<uint8_t> bytes(KvRingBuffer::kCapacity, 0x42);
    EXPECT_EQ(ring.put(bytes.data(), static_cast<uint32_t>(bytes.size())), KvRingBuffer::kCapacity - 1);
    EXPECT_TRUE(ring.isFull());
    uint8_t b = 0;
    EXPECT_EQ(ring.take(&b, 1), 1u);
    EXPECT_FALSE(ring.isFull());
}

TEST(RingBuffer, KeepsOrderAcrossTheWrap)
{
    KvRingBuffer ring;
    Bytes first(10000, 0x11);
    ASSERT_EQ(ring.put(first.data(), 10000), 10000u);
    ASSERT_EQ(ring.take(first.data(), 10000), 10000u);
    Bytes data(10000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(ring.put(data.data(), 10000), 10000u);
    EXPECT_EQ(ring.size(), 10000u);
    Bytes out(10000);
    ASSERT_EQ(ring.take(out.data(), 10000), 10000u);
    EXPECT_EQ(out, data);
    EXPECT_TRUE(ring.isEmpty());
}

TEST_F(PairChannelTest, ReadUntilStopsAtTerminatorOrLengthAndLeavesTheRest)
{
    struct Case {
        uint8_t terminator;
        int maxLen;
        Bytes expected;
    };
    const Case cases[] = {
        {0x0D, 10, {0x41, 0x42, 0x0D}},
        {0x0D, 2, {0x41, 0x42}},
    };
    for (const Case& c : cases) {
        sendAll(peer, kTerminated);
        uint8_t buffer[16] = {};
        const int n = channel->readUntil(buffer, c.maxLen, 1000, c.terminator);
        ASSERT_EQ(n, static_cast<int>(c.expected.size()));
        EXPECT_EQ(Bytes(buffer, buffer + n), c.expected);
        // What follows stays in the ring for the next read.
        const int rest = static_cast<int>(kTerminated.size()) - n;
        EXPECT_EQ(channel->read(buffer, rest, 1000), rest);
        EXPECT_EQ(Bytes(buffer, buffer + rest), Bytes(kTerminated.begin() + n, kTerminated.end()));
    }
}

TEST_F(PairChannelTest, ReadUntilSequenceFindsTheSequenceAfterFalseStarts)
{
    struct Case {
        Bytes stream;
        Bytes sequence;
        int maxLen;
        int expectedCount;
        bool expectedFound;
    };
    const Case cases[] = {
        {{0x78, 0x61, 0x61, 0x62}, {0x61, 0x62}, 16, 4, true},
        {{0x61, 0x61, 0x61, 0x62, 0x7A}, {0x61, 0x61, 0x62}, 16, 4, true},
        {{0x61, 0x62, 0x61, 0x62, 0x61, 0x63}, {0x61, 0x62, 0x61, 0x63}, 16, 6, true},
        {{0x61, 0x61, 0x61}, {0x61, 0x62}, 2, 2, false},
    };
    for (const Case& c : cases) {
        channel->clearInput();
        sendAll(peer, c.stream);
        uint8_t buffer[16] = {};
        bool found = !c.expectedFound;
        const int n = channel->readUntilSequence(buffer, c.maxLen, 1000, c.sequence.data(),
                                                 static_cast<int>(c.sequence.size()), &found);
        EXPECT_EQ(n, c.expectedCount);
        EXPECT_EQ(found, c.expectedFound);
        EXPECT_EQ(Bytes(buffer, buffer + n), Bytes(c.stream.begin(), c.stream.begin() + n));
        // Let the whole stream arrive before the next case clears the ring.
        const size_t left = c.stream.size() - static_cast<size_t>(n);
        uint8_t rest[16];
        EXPECT_EQ(channel->readFully(rest, static_cast<int>(left), 1000), static_cast<int>(left));
    }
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

TEST_F(PairChannelTest, ReadFullyCollectsAcrossChunks)
{
    std::thread sender([this] {
        sendAll(peer, {1, 2, 3});
        std::this_thread::sleep_for(20ms);
        sendAll(peer, {4, 5, 6, 7});
    });
    uint8_t buffer[7] = {};
    EXPECT_EQ(channel->readFully(buffer, 7, 2000), 7);
    sender.join();
    EXPECT_EQ(Bytes(buffer, buffer + 7), (Bytes{1, 2, 3, 4, 5, 6, 7}));
}

TEST_F(PairChannelTest, WriteAndReadByteReturnsTheReplyEvenWhenItIsZero)
{
    std::thread answer = responder(3, {0x00});
    const uint8_t request[] = {9, 8, 7};
    EXPECT_EQ(channel->writeAndReadByte(request, 3, 1000), 0);
    channel->close();
    ::shutdown(peer, SHUT_RDWR);
    answer.join();
}

TEST_F(PairChannelTest, WriteThenReadReturnsTheReply)
{
    std::thread answer = responder(2, {0xA1, 0xA2, 0xA3});
    const uint8_t request[] = {1, 2};
    uint8_t reply[3] = {};
    EXPECT_EQ(channel->writeThenRead(request, 2, reply, 3, 1000), 3);
    EXPECT_EQ(Bytes(reply, reply + 3), (Bytes{0xA1, 0xA2, 0xA3}));
    channel->close();
    ::shutdown(peer, SHUT_RDWR);
    answer.join();
}

TEST_F(PairChannelTest, ExchangesReportShortWritesAndFailedReads)
{
    const uint8_t request[] = {1, 2, 3, 4};
    uint8_t reply[4];
    channel->writeLimit = 3;
    EXPECT_EQ(channel->writeAndReadByte(request, 4, 1000), -2);
    EXPECT_EQ(channel->writeThenRead(request, 4, reply, 4, 1000), -2);

    // Open but without a read thread: the pull-style read fails.
    channel->writeLimit = 100;
    channel->stopReadThread();
    EXPECT_EQ(channel->writeAndReadByte(request, 4, 1000), -3);
    EXPECT_EQ(channel->readFully(reply, 4, 1000), -3);
}

TEST(PairChannel, EveryOperationOnAClosedChannelGivesMinusOne)
{
    PairChannel channel;
    KvCallbackRecorder written;
    channel.setWriteCallback(&KvCallbackRecorder::onData, &written);
    uint8_t buffer[8] = {1, 2, 3, 4};
    const uint8_t sequence[] = {1};
    bool found = true;
    const std::function<int()> operations[] = {
        [&] { return channel.write(buffer, 4, 0); },
        [&] { return channel.read(buffer, 4, 0); },
        [&] { return channel.readSome(buffer, 4, 0); },
        [&] { return channel.readUntil(buffer, 4, 0, 0x0D); },
        [&] { return channel.readUntilSequence(buffer, 4, 0, sequence, 1, &found); },
        [&] { return channel.readFully(buffer, 4, 0); },
        [&] { return channel.writeFully(buffer, 4, 0); },
        [&] { return channel.writeAndReadByte(buffer, 4, 0); },
        [&] { return channel.writeThenRead(buffer, 4, buffer + 4, 4, 0); },
    };
    for (size_t i = 0; i < std::size(operations); ++i)
        EXPECT_EQ(operations[i](), -1) << "operation " << i;
    EXPECT_TRUE(found) << "left untouched by the refused read";
    EXPECT_EQ(written.chunkCount(), 0);
}

// The cases that end on the calendar-second time-out, run side by side so
// that the seconds they wait overlap.
TEST(PairChannel, TimeOutsEndTheLoopsWithWhatTheyHave)
{
    struct Case {
        const char* name;
        Bytes sent;
        std::function<void(PairChannel&, int peer)> check;
    };
    const Case cases[] = {
        {"readUntil without terminator", {1, 2},
         [](PairChannel& ch, int) {
             uint8_t buffer[8];
             EXPECT_EQ(ch.readUntil(buffer, 8, 1000, 0x0D), 2);
         }},
        {"readUntilSequence without the sequence", {0x78, 0x61},
         [](PairChannel& ch, int) {
             uint8_t buffer[8];
             const uint8_t sequence[] = {0x61, 0x62};
             bool found = true;
             EXPECT_EQ(ch.readUntilSequence(buffer, 8, 1000, sequence, 2, &found), 2);
             EXPECT_FALSE(found);
         }},
        {"readFully short", {1, 2, 3},
         [](PairChannel& ch, int) {
             uint8_t buffer[10];
             EXPECT_EQ(ch.readFully(buffer, 10, 1000), 3);
         }},
        {"writeAndReadByte without reply", {},
         [](PairChannel& ch, int peer) {
             const uint8_t request[] = {0x51, 0x52};
             EXPECT_EQ(ch.writeAndReadByte(request, 2, 3000), -4);
             // Every empty one-byte read sends the request again.
             const Bytes got = receiveExactly(peer, 64, 100);
             EXPECT_GE(got.size(), 4u);
             EXPECT_EQ(got.size() % 2, 0u);
         }},
    };
    std::vector<std::thread> runs;
    for (const Case& c : cases) {
        runs.emplace_back([&c] {
            SCOPED_TRACE(c.name);
            PairChannel channel;
            int peer = -1;
            ASSERT_TRUE(channel.openPair(&peer));
            sendAll(peer, c.sent);
            c.check(channel, peer);
            channel.close();
            ::close(peer);
        });
    }
    for (std::thread& run : runs)
        run.join();
}

TEST_F(PairChannelTest, CloseReleasesOnceAndAClosedChannelStaysQuiet)
{
    channel->close();
    EXPECT_FALSE(channel->isOpen());
    EXPECT_EQ(channel->closeImplCalls.load(), 1);
    EXPECT_EQ(received.closeCount(), 1);
    EXPECT_FALSE(channel->isReadThreadRunning());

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

std::string pointerText(const void* p)
{
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

TEST_F(PairChannelTest, FailingDeviceClosesItselfThroughTheCloseThread)
{
    testing::internal::CaptureStdout();
    ::close(peer);  // the device goes away
    peer = -1;
    ASSERT_TRUE(received.waitForCloses(1));
    const std::string traces = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(channel->isOpen());
    EXPECT_EQ(channel->closeImplCalls.load(), 1);

    const std::string self = pointerText(static_cast<KvThreadIO*>(channel.get()));
    EXPECT_NE(traces.find("StartCloseThread " + self + " started:1\n"), std::string::npos) << traces;
    EXPECT_NE(traces.find("closeThreadFunc  " + self + " entered:1\n"), std::string::npos) << traces;
}

TEST(PairChannel, SelfCloseRacingAUserCloseReleasesOnce)
{
    for (int round = 0; round < 30; ++round) {
        PairChannel channel;
        KvCallbackRecorder closes;
        int peer = -1;
        ASSERT_TRUE(channel.openPair(&peer));
        channel.setCloseCallback(&KvCallbackRecorder::onClosed, &closes);
        testing::internal::CaptureStdout();
        ::close(peer);
        channel.close();
        // The channel's destructor waits for a close thread still running.
        ASSERT_TRUE(closes.waitForCloses(1));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(channel.closeImplCalls.load(), 1);
        EXPECT_EQ(closes.closeCount(), 1);
    }
}

TEST_F(PairChannelTest, FullRingKeepsTheOldestBytesWhileTheCallbackSeesAll)
{
    Bytes data(20000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i % 251);
    sendAll(peer, data);
    ASSERT_TRUE(received.waitForBytes(data.size()));
    sendAll(peer, {0xEE});
    ASSERT_TRUE(received.waitForBytes(data.size() + 1));
    EXPECT_EQ(received.bytes().size(), data.size() + 1);
    // The callback sees a chunk before the ring takes it: only a stopped read
    // thread has certainly stored (or dropped) the last one.
    channel->stopReadThread();
    EXPECT_EQ(channel->bufferedInput(), KvRingBuffer::kCapacity - 1);
    ASSERT_TRUE(channel->startReadThread());

    Bytes ring(KvRingBuffer::kCapacity - 1);
    ASSERT_EQ(channel->readFully(ring.data(), static_cast<int>(ring.size()), 1000), static_cast<int>(ring.size()));
    EXPECT_EQ(ring, Bytes(data.begin(), data.begin() + static_cast<long>(ring.size())));
    EXPECT_EQ(channel->bufferedInput(), 0u);
}

TEST_F(PairChannelTest, ReadNeedsARunningReadThreadEvenWithBytesInTheRing)
{
    sendAll(peer, {1, 2, 3, 4, 5, 6});
    ASSERT_TRUE(received.waitForBytes(6));
    // One more chunk proves the first one is in the ring.
    sendAll(peer, {7});
    ASSERT_TRUE(received.waitForBytes(7));
    uint8_t buffer[6] = {};
    ASSERT_EQ(channel->read(buffer, 2, 1000), 2);
    channel->skipInput(2);
    ASSERT_EQ(channel->read(buffer, 1, 1000), 1);
    EXPECT_EQ(buffer[0], 5);

    channel->stopReadThread();
    EXPECT_TRUE(channel->isOpen());
    EXPECT_EQ(channel->bufferedInput(), 2u);
    EXPECT_EQ(channel->read(buffer, 1, 1000), -1);
    channel->clearInput();
    EXPECT_EQ(channel->bufferedInput(), 0u);
}

TEST(PairChannel, ReadBlockSizeIsKeptBetweenOneAnd1024)
{
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {64, 64}, {1024, 1024}, {1025, 1024}, {5000, 1024}, {-1, 1024}};
    PairChannel channel;
    for (const auto& c : cases) {
        channel.setReadBlockSize(c.first);
        EXPECT_EQ(channel.getReadBlockSize(), c.second) << "asked for " << c.first;
    }
}

TEST_F(PairChannelTest, ReadThreadAsksTheDeviceForOneBlockAtATime)
{
    channel->close();
    ::close(peer);
    open(1);
    sendAll(peer, {1, 2, 3, 4, 5});
    ASSERT_TRUE(received.waitForBytes(5));
    EXPECT_EQ(received.chunkCount(), 5);
}

}  // namespace
