// The simulated printer's own parts, in process: its frame reader, its
// answers, its dumps and its link faults. The end-to-end tests rely on it as
// the witness of what reached the printer, so it must be right first.

#include "KvNetDiscovery.h"
#include "KvProtoFrame.h"
#include "KvSimDiscoveryResponder.h"
#include "KvSimFrameReader.h"
#include "KvSimLink.h"
#include "KvSimLog.h"
#include "KvSimOptions.h"
#include "KvSimPrinter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <map>

namespace {

using Clock = KvSimPrinter::Clock;
using namespace std::chrono_literals;

// Puts the head byte last with a default of 0xFF, so most tests name just the command, the
// parameter and the data. A test that cares about the head passes it as the fourth argument.
QByteArray frame(uint16_t cmd, uint32_t para, const QByteArray& data = {}, uint8_t head = 0xFF)
{
    return makePackage(head, cmd, para, data);
}

// Feeds one byte at a time and copies the raw bytes at the moment feed() reports a complete frame,
// since the next frame replaces what reader.frame() returns. The reader keeps its state between
// calls, so a stream may be handed over in pieces and the lists joined.
QList<QByteArray> feedAll(KvSimFrameReader& reader, const QByteArray& bytes)
{
    QList<QByteArray> frames;
    for (char b : bytes)
        if (reader.feed(static_cast<uint8_t>(b)))
            frames << reader.frame().raw;
    return frames;
}

// A transport that keeps what is sent, for the link's own tests.
class RecordingTransport : public KvSimTransport {
public:
    QString address() const override { return {}; }
    // The input side is inert: waiting ends at once and nothing is received. The link tests drive
    // time themselves through the time they pass to transmitDue().
    Wait wait(Clock::time_point) override { return Wait::TimedOut; }
    int receive(uint8_t*, int, KvSimPeer*) override { return 0; }
    bool send(const QByteArray& bytes, const KvSimPeer&) override
    {
        sent << bytes;
        return true;
    }
    void switchBaudRate(uint32_t rate) override { rates << rate; }
    // Noting the number of sends so far, instead of just counting calls, lets a test prove that a
    // restart came after a given reply.
    void restartAfterOutput() override { restartsAfter << sent.size(); }
    QList<QByteArray> sent;
    QList<uint32_t> rates;
    QList<int> restartsAfter;  // how many replies had been sent at each restart
};

// Drives a printer model directly, without a link or transport. Time is simulated as an offset
// from powerOn, so limits can be checked to the millisecond without sleeping.
class PrinterTest : public ::testing::Test {
protected:
    // The size is part of the tests' arithmetic: the edge cases use addresses such as 4096 - 16
    // and 4094. Changing it means changing those too.
    PrinterTest() { config.memory = kvSimPatternMemory(4096); }

    // Builds the model on first use, from config as it stands then. A test must therefore finish
    // setting config before its first send() or printer() call; to apply later settings it resets
    // model first.
    KvSimPrinter& printer()
    {
        if (!model)
            model = std::make_unique<KvSimPrinter>(config, log, powerOn);
        return *model;
    }
    // Hands the bytes to the printer as if they arrived `after` past power-on and returns its
    // replies unsent. Baud rate and restart requests are only marks on the replies here; acting on
    // them is left to the link.
    std::vector<KvSimReply> send(const QByteArray& bytes, Clock::duration after = {})
    {
        std::vector<KvSimReply> replies;
        printer().receive(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), powerOn + after, replies);
        return replies;
    }
    // Expects exactly one reply holding exactly one frame that passes the checks, and returns that
    // frame decoded. It uses EXPECT because gtest's ASSERT macros need a void function, so it must
    // guard against an empty vector before calling front().
    KvSimFrame onlyReplyFrame(const std::vector<KvSimReply>& replies)
    {
        KvSimFrameReader reader(true);
        EXPECT_EQ(replies.size(), 1u);
        EXPECT_TRUE(!replies.empty() && replies.front().isFrame);
        const QList<QByteArray> frames = replies.empty() ? QList<QByteArray>() : feedAll(reader, replies.front().bytes);
        EXPECT_EQ(frames.size(), 1);
        return reader.frame();
    }

    KvSimPrinterConfig config;
    KvSimLog log;
    // The single clock reading of the fixture; the other times in its tests are offsets from it,
    // so the speed of the machine does not matter.
    Clock::time_point powerOn = Clock::now();
    // Declared after config and log, so it is destroyed before them.
    std::unique_ptr<KvSimPrinter> model;
};

}  // namespace

// ---------------------------------------------------------------- reader

TEST(SimFrameReader, FindsFramesBetweenNoiseAndAcrossChunks)
{
    KvSimFrameReader reader(true);
    const QByteArray a = frame(0x20, 0, "DEVICE??"), b = frame(0x2F, 0xFFFFFFFF);
    // Zeros before the first frame and "xyz" between the two stand for bytes that belong to no
    // frame; the reader has to skip both.
    const QByteArray stream = QByteArray(20, '\0') + a + "xyz" + b;
    QList<QByteArray> frames = feedAll(reader, stream.left(15));
    frames += feedAll(reader, stream.mid(15));
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0], a);
    EXPECT_EQ(frames[1], b);
    EXPECT_EQ(reader.frame().cmd, 0x2F);
    // The largest 32-bit value, so a parameter that lost its upper bytes or was widened with its
    // sign would show here.
    EXPECT_EQ(reader.frame().para, 0xFFFFFFFFu);
}

TEST(SimFrameReader, ChecksDecideWhetherDamagedFramesCount)
{
    // Each damaged copy differs from the good frame in one bit, one in the header and one in the
    // data, so the two checks are exercised separately.
    const QByteArray good = frame(0x2E, 0x100, "data");
    QByteArray badHeader = good, badData = good;
    badHeader[10] = static_cast<char>(badHeader[10] ^ 1);
    badData[11] = static_cast<char>(badData[11] ^ 1);
    for (const QByteArray& bad : {badHeader, badData}) {
        // The checking reader drops the damaged frame, counts it once, and still finds the good
        // frame right behind it. The other reader skips the checks and returns both, the damaged
        // one with its bytes as they arrived.
        KvSimFrameReader checking(true), trusting(false);
        EXPECT_EQ(feedAll(checking, bad + good), QList<QByteArray>{good});
        EXPECT_EQ(checking.rejectedFrames(), 1u);
        EXPECT_EQ(feedAll(trusting, bad + good), (QList<QByteArray>{bad, good}));
    }
}

TEST(SimFrameReader, DamagedHeaderResumesAtALaterStartByte)
{
    // A header cut short by a lost byte: the next frame's start lies inside it.
    const QByteArray next = frame(0x20, 0, "DEVICE??");
    KvSimFrameReader reader(true);
    // The five stray bytes and the first bytes of the next frame together fill a header that fails
    // its check. The reader must search again within bytes it has already taken; dropping them all
    // would lose the good frame as well.
    EXPECT_EQ(feedAll(reader, frame(0x2E, 7).left(5) + next), QList<QByteArray>{next});
}

// ---------------------------------------------------------------- printer

TEST_F(PrinterTest, IdentifiesWithItsTextPacketSizeAndATerminatingZero)
{
    config.identification = "Sim";
    config.packetSize = 1024;
    // Sent with head 0xAF instead of the default, to show that the reply repeats the head of the
    // request.
    const KvSimFrame reply = onlyReplyFrame(send(frame(0x20, 0, "DEVICE??", 0xAF)));
    EXPECT_EQ(reply.head, 0xAF);
    EXPECT_EQ(reply.cmd, 0x20);
    // The text has 18 characters; the length of 19 takes in the literal's terminating zero, which
    // is part of the answer. The spelling "PaketSize" has to match byte for byte.
    EXPECT_EQ(reply.data, QByteArray("Sim PaketSize:1024", 19));
}

TEST_F(PrinterTest, ReadAnswersAWholePieceErasedPastTheEndOfMemory)
{
    const KvSimFrame inside = onlyReplyFrame(send(frame(0x2C, 0x100)));
    EXPECT_EQ(inside.para, 0x100u);
    EXPECT_EQ(inside.data, config.memory.mid(0x100, 256));
    // Only 16 bytes are left before the end of memory, so the other 240 of the 256 come back as
    // 0xFF. Command 0x31 reads the same memory as 0x2C and is answered under its own number.
    const KvSimFrame edge = onlyReplyFrame(send(frame(0x31, 4096 - 16)));
    EXPECT_EQ(edge.cmd, 0x31);
    EXPECT_EQ(edge.data, config.memory.right(16) + QByteArray(240, '\xFF'));
    // Adding 256 to this address passes the 32-bit range and would wrap to 0x80. The answer must
    // still be all 0xFF and not bytes from the start of memory.
    const KvSimFrame beyond = onlyReplyFrame(send(frame(0x2C, 0xFFFFFF80)));
    EXPECT_EQ(beyond.data, QByteArray(256, '\xFF'));
}

TEST_F(PrinterTest, UpdateStoresPacketsAtTheirOffsetsAndDumpsOnFinish)
{
    QTemporaryDir dumps;
    config.dumpDir = dumps.path();
    // Command 0x2F with parameter 0 starts an update; the same command with 0xFFFFFFFF finishes
    // it. The 0x2E packets between them carry their byte offset as the parameter.
    onlyReplyFrame(send(frame(0x2F, 0)));
    // Out of order and one packet twice, as after a retried window.
    onlyReplyFrame(send(frame(0x2E, 4, "efgh")));
    onlyReplyFrame(send(frame(0x2E, 0, "abcd")));
    onlyReplyFrame(send(frame(0x2E, 4, "efgh")));
    // The packets are complete by now, but the image is written only when the finish request
    // arrives.
    EXPECT_FALSE(QFile::exists(dumps.filePath("firmware-1.bin")));
    const KvSimFrame finish = onlyReplyFrame(send(frame(0x2F, 0xFFFFFFFF)));
    EXPECT_EQ(finish.para, 0xFFFFFFFFu);
    QFile image(dumps.filePath("firmware-1.bin"));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    // Eight bytes, although twelve were received: the repeated packet overwrites its own place
    // instead of being appended.
    EXPECT_EQ(image.readAll(), QByteArray("abcdefgh"));
    EXPECT_EQ(printer().finishedUpdates(), 1);
}

TEST_F(PrinterTest, MemoryWritesOutsideMemoryAreNotAcknowledged)
{
    QTemporaryDir dumps;
    config.dumpDir = dumps.path();
    // The last two bytes of memory: 4094 + 2 is exactly 4096, so this write still fits.
    onlyReplyFrame(send(frame(0x2D, 4094, "xy")));
    // One byte too far, as 4095 + 2 is 4097. The write is refused as a whole and gets no reply.
    EXPECT_TRUE(send(frame(0x2D, 4095, "xy")).empty());
    // Here the end of the write wraps to 1 in 32-bit arithmetic; it has to be refused all the
    // same.
    EXPECT_TRUE(send(frame(0x2D, 0xFFFFFFFF, "xy")).empty());
    // Writes the pending memory image now, without waiting for the quiet time.
    printer().flush();
    QFile memory(dumps.filePath("memory.bin"));
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    // The final byte is 'y' from the first write. Had the refused write at 4095 stored the part
    // that fits, it would be 'x'.
    EXPECT_EQ(memory.readAll(), config.memory.left(4094) + "xy");
}

TEST_F(PrinterTest, MemoryImageIsSavedOnceTheLinkIsQuiet)
{
    QTemporaryDir dumps;
    config.dumpDir = dumps.path();
    // Clock::time_point::max() means that nothing is scheduled. A caller can then wait for input
    // without a time limit.
    EXPECT_EQ(printer().nextDue(), Clock::time_point::max());
    send(frame(0x2D, 0, "z"));
    // The quiet time counts from the moment the write was received, here power-on itself.
    EXPECT_EQ(printer().nextDue(), powerOn + std::chrono::milliseconds(KvSimPrinter::kMemoryDumpQuietMs));
    // One millisecond early must do nothing; the tick at exactly the due time below saves the
    // image and clears the schedule.
    printer().tick(powerOn + std::chrono::milliseconds(KvSimPrinter::kMemoryDumpQuietMs - 1));
    EXPECT_FALSE(QFile::exists(dumps.filePath("memory.bin")));
    printer().tick(powerOn + std::chrono::milliseconds(KvSimPrinter::kMemoryDumpQuietMs));
    EXPECT_TRUE(QFile::exists(dumps.filePath("memory.bin")));
    EXPECT_EQ(printer().nextDue(), Clock::time_point::max());
}

TEST_F(PrinterTest, AnswersABytesOnlyOutsideFramesAndOnlyInTheBootWindow)
{
    // The window's end is exclusive: at 99 ms the bytes are answered, at 100 ms they are not.
    config.bootWindowMs = 100;
    const std::vector<KvSimReply> early = send("aaa", std::chrono::milliseconds(99));
    // Three bytes received together give one reply with all three, sent raw and not packed into a
    // frame.
    ASSERT_EQ(early.size(), 1u);
    EXPECT_FALSE(early.front().isFrame);
    EXPECT_EQ(early.front().bytes, QByteArray("aaa"));
    // "a" inside a frame's data is data, and zero flush bytes get no answer.
    EXPECT_EQ(send(frame(0x2D, 0, "aaaa") + QByteArray(20, '\0'), std::chrono::milliseconds(50)).size(), 1u);
    EXPECT_TRUE(send("aaa", std::chrono::milliseconds(100)).empty());
}

TEST_F(PrinterTest, BaudRateRequestIsAnsweredBeforeTheSwitch)
{
    const std::vector<KvSimReply> replies = send(frame(0x2B, 115200));
    ASSERT_EQ(replies.size(), 1u);
    // The printer only notes the new rate on its reply. The link reads the mark and switches the
    // transport once that reply has been sent.
    EXPECT_EQ(replies.front().baudAfter, 115200u);
    KvSimLink link(KvSimFaults{}, log);
    RecordingTransport transport;
    std::vector<KvSimReply> pending = replies;
    link.post(pending, {}, powerOn);
    link.transmitDue(powerOn, transport);
    EXPECT_EQ(transport.sent.size(), 1);
    EXPECT_EQ(transport.rates, QList<uint32_t>{115200});
}

TEST_F(PrinterTest, OnlyAnAcceptedFinishRequestRestartsThePrinterOnceItsAnswerIsOut)
{
    // The printer is fresh, so no update is open that this request could finish.
    EXPECT_TRUE(send(frame(0x2F, 0xFFFFFFFF)).empty()) << "a finish without a start is not answered";
    std::vector<KvSimReply> replies = send(frame(0x2F, 0));
    // Together with the start above this gives four replies: start, data packet, baud rate and
    // finish. Just the last may carry the restart mark.
    for (const QByteArray& request : {frame(0x2E, 0, "abcd"), frame(0x2B, 115200), frame(0x2F, 0xFFFFFFFF)})
        for (KvSimReply& reply : send(request))
            replies.push_back(std::move(reply));
    ASSERT_EQ(replies.size(), 4u);
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an empty
    // vector.
    for (size_t i = 0; i + 1 < replies.size(); ++i)
        EXPECT_FALSE(replies[i].restartAfter) << i;
    EXPECT_TRUE(replies.back().restartAfter);

    KvSimLink link(KvSimFaults{}, log);
    RecordingTransport transport;
    link.post(replies, {}, powerOn);
    link.transmitDue(powerOn, transport);
    EXPECT_EQ(transport.sent.size(), 4);
    // One entry with the value 4: the restart was requested once, after all four replies had gone
    // out, and not between them.
    EXPECT_EQ(transport.restartsAfter, QList<int>{4});
}

// ---------------------------------------------------------------- an update's restart

namespace {

constexpr uint32_t kFinish = KvSimPrinter::kUpdateFinish;

// The printer's log as written so far.
class LogFile {
public:
    // Directs the fixture's log into a temporary directory. Create this object before the first
    // request, or the lines it is meant to show go unrecorded there.
    explicit LogFile(KvSimLog& log) { log.open(dir.filePath("wire.log")); }
    // Opens the file anew on every call, so it shows what has been written up to then; a file that
    // cannot be opened reads as empty.
    QByteArray text() const
    {
        QFile file(dir.filePath("wire.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir dir;
};

}  // namespace

TEST(SimImageIdentification, TheMarkerNamesTheTextUpToItsEndTrimmed)
{
    const QByteArray longText(200, 'x');
    // Newline, carriage return, zero byte and end of image all end the text. The first marker
    // decides even if only blanks follow it, and without its colon it is no marker. The split
    // literal after "\x02" keeps the following C out of the hex escape. The length 27 (15 for the
    // marker, 7 for the name, 1 zero, 4 for "tail") keeps the bytes behind the embedded zero.
    const std::map<QByteArray, QByteArray> cases = {
        {"no marker at all", ""},
        {QByteArray("\x01\x02" "CORVANE-SIM-ID:  Model-B 2.1  \nCORVANE-SIM-ID:later"), "Model-B 2.1"},
        {QByteArray("CORVANE-SIM-ID:Model-C\r\n"), "Model-C"},
        {QByteArray("CORVANE-SIM-ID:Model-D\0tail", 27), "Model-D"},
        {"CORVANE-SIM-ID:at the end", "at the end"},
        {"CORVANE-SIM-ID:" + longText + "\n", longText.left(KvSimPrinter::kImageIdMaxBytes)},
        {"CORVANE-SIM-ID:   \nCORVANE-SIM-ID:second", ""},
        {"CORVANE-SIM-ID", ""},
    };
    for (const auto& [image, expected] : cases) {
        SCOPED_TRACE(image.left(40).toStdString());
        EXPECT_EQ(KvSimPrinter::identificationInImage(image), expected);
    }
}

class RestartTest : public PrinterTest {
protected:
    RestartTest()
    {
        config.identification = "Model-A 1.0";
        config.packetSize = 512;
    }
    // A whole update of image in two packets, so a marker may span them.
    // The finish's reply, which the printer restarts after.
    std::vector<KvSimReply> update(const QByteArray& image, Clock::duration at = {})
    {
        const int half = image.size() / 2;
        onlyReplyFrame(send(frame(0x2F, 0), at));
        onlyReplyFrame(send(frame(0x2E, 0, image.left(half)), at));
        onlyReplyFrame(send(frame(0x2E, static_cast<uint32_t>(half), image.mid(half)), at));
        return send(frame(0x2F, kFinish), at);
    }
    // The identification answered at that time; empty when none came.
    QByteArray identifyAt(Clock::duration at)
    {
        const std::vector<KvSimReply> replies = send(frame(0x20, 0, "DEVICE??"), at);
        return replies.empty() ? QByteArray() : onlyReplyFrame(replies).data;
    }

    // 40 bytes long, so update() cuts it at 20, inside the marker: the first packet ends in
    // "CORVANE-SIM-I" and the second begins with "D:". The identification is found only if the
    // whole image is searched, not the single packets.
    const QByteArray image = "header CORVANE-SIM-ID: Model-B 2.0\n body";
};

TEST_F(RestartTest, WithoutARestartTimeTheImagesIdentificationHoldsFromTheFinishOn)
{
    EXPECT_EQ(identifyAt(0ms), QByteArray("Model-A 1.0 PaketSize:512", 26));
    const std::vector<KvSimReply> finish = update(image);
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_TRUE(finish.front().restartAfter);
    // No restartAfterUpdate() was called: without a restart time the printer answers at once,
    // already under its new name.
    EXPECT_EQ(identifyAt(0ms), QByteArray("Model-B 2.0 PaketSize:512", 26));
    // An image without the marker leaves it as it is.
    update("plain image");
    EXPECT_EQ(identifyAt(0ms), QByteArray("Model-B 2.0 PaketSize:512", 26));
}

TEST_F(RestartTest, ThePrinterIsSilentFromTheFinishUntilTheRestartTimeAfterItsAnswerLeft)
{
    LogFile wire(log);
    config.restartMs = 500;
    ASSERT_EQ(update(image).size(), 1u);
    // The answer has not left yet (a delayed link): nothing is taken.
    EXPECT_TRUE(identifyAt(5ms).isEmpty());
    // The restart time counts from the answer's departure, which the printer does not know yet, so
    // there is no due time to report.
    EXPECT_EQ(printer().nextDue(), Clock::time_point::max());
    // The answer leaves at 10 ms; with 500 ms of restart the printer is due back at 510 ms.
    printer().restartAfterUpdate(powerOn + 10ms);
    EXPECT_EQ(printer().nextDue(), powerOn + 510ms);
    EXPECT_TRUE(identifyAt(509ms).isEmpty());
    EXPECT_TRUE(send(frame(0x2D, 0, "font"), 509ms).empty());
    // config.memory still holds the starting pattern, so equality means that the write dropped at
    // 509 ms left no trace.
    EXPECT_EQ(printer().memory(), config.memory) << "a write during the restart was stored";
    // Awake when due, whether the tick or a request comes first.
    printer().tick(powerOn + 510ms);
    EXPECT_EQ(printer().nextDue(), Clock::time_point::max());
    EXPECT_EQ(identifyAt(510ms), QByteArray("Model-B 2.0 PaketSize:512", 26));

    const QByteArray text = wire.text();
    // The two dropped requests are those at 5 ms and 509 ms; the one at 510 ms is logged as
    // received.
    EXPECT_EQ(text.count(" drop-restarting 0x0020 "), 2) << text.constData();
    EXPECT_EQ(text.count(" drop-restarting 0x002D "), 1) << text.constData();
    EXPECT_EQ(text.count(" recv 0x0020 "), 1) << "only the answered request is a recv line";
    EXPECT_EQ(text.count(" recv 0x002D "), 0);
}

TEST_F(RestartTest, ARequestAfterTheRestartTimeIsAnsweredWithoutATickFirst)
{
    config.restartMs = 100;
    update(image);
    printer().restartAfterUpdate(powerOn);
    // Exactly at the due time and with no tick before it, so receiving the request has to end the
    // restart by itself.
    EXPECT_EQ(identifyAt(100ms), QByteArray("Model-B 2.0 PaketSize:512", 26));
}

TEST_F(RestartTest, ARefusedImageLeavesTheIdentificationAfterTheRestart)
{
    // With and without a restart time, as the two take different moments for adopting a new image.
    // Asking at 50 ms is late enough for both.
    for (const int restartMs : {0, 50}) {
        SCOPED_TRACE(restartMs);
        // Discards the printer of the previous round, so that the next call builds one from the
        // changed config.
        model.reset();
        config.refuseImage = true;
        config.restartMs = restartMs;
        ASSERT_EQ(update(image).size(), 1u) << "the update is acknowledged as usual";
        printer().restartAfterUpdate(powerOn);
        EXPECT_EQ(identifyAt(50ms), QByteArray("Model-A 1.0 PaketSize:512", 26));
        // The received bytes are kept for inspection although the printer goes on under its old
        // identification.
        EXPECT_EQ(printer().image(), image);
    }
}

TEST_F(RestartTest, APrinterThatNeverReturnsIsBackOnlyAfterAPowerCycleAsItWas)
{
    LogFile wire(log);
    config.neverReturn = true;
    ASSERT_EQ(update(image).size(), 1u);
    printer().restartAfterUpdate(powerOn);
    // Even after the answer has left, no return is scheduled; time alone does not bring this
    // printer back.
    EXPECT_EQ(printer().nextDue(), Clock::time_point::max());
    EXPECT_TRUE(identifyAt(std::chrono::hours(1)).isEmpty());
    // Logged as drop-gone and not drop-restarting, so the log tells a printer that will not return
    // from one that is merely busy.
    EXPECT_EQ(wire.text().count(" drop-gone 0x0020 "), 1) << wire.text().constData();
    // restart() is the power cycle. The printer answers at that same moment, and with its old
    // name, as the new image did not take hold.
    printer().restart(powerOn + std::chrono::hours(2));
    EXPECT_EQ(identifyAt(std::chrono::hours(2)), QByteArray("Model-A 1.0 PaketSize:512", 26));
}

TEST_F(RestartTest, APowerCycleDuringTheRestartEndsItWithTheNewIdentification)
{
    config.restartMs = 10000;
    update(image);
    printer().restartAfterUpdate(powerOn);
    // The power cycle comes 9 s before the restart would have ended. It completes the restart at
    // once instead of cancelling the update.
    printer().restart(powerOn + 1s);
    EXPECT_EQ(identifyAt(1s), QByteArray("Model-B 2.0 PaketSize:512", 26));
}

TEST_F(PrinterTest, CorruptWritesAreAcknowledgedButTheirLastByteIsStoredInverted)
{
    config.corruptWrites = true;
    const QByteArray font = "ABCDEFGH";
    onlyReplyFrame(send(frame(0x2D, 0x100, font)));
    // A second write directly behind the first shows that the last byte of every write is hit, not
    // just the last byte stored: offsets 7 and 15 are both inverted.
    onlyReplyFrame(send(frame(0x2D, 0x108, font)));
    QByteArray expected = font + font;
    // The cast is needed because ~ works on int. 'H' is 0x48, so the stored byte is 0xB7.
    expected[7] = static_cast<char>(~'H');
    expected[15] = static_cast<char>(~'H');
    EXPECT_EQ(onlyReplyFrame(send(frame(0x2C, 0x100))).data.left(16), expected);
    // The 16 bytes just before the first write must still hold the original pattern.
    EXPECT_EQ(onlyReplyFrame(send(frame(0x2C, 0x0F0))).data.left(16), config.memory.mid(0xF0, 16));
}

// ---------------------------------------------------------------- link

namespace {

// The index goes into the parameter, which makes every frame different, so a test can recognise
// each reply after it was dropped, doubled or moved.
std::vector<KvSimReply> numberedReplies(int n)
{
    std::vector<KvSimReply> replies;
    for (int i = 0; i < n; ++i)
        replies.push_back({frame(0x2E, static_cast<uint32_t>(i)), true, 0});
    return replies;
}

// Builds a new link for each run, so the random choices start again from faults.seed. Transmitting
// one second after posting lets replies held for reordering out too.
QList<QByteArray> runLink(const KvSimFaults& faults, int replies, Clock::time_point now)
{
    KvSimLog log;
    KvSimLink link(faults, log);
    RecordingTransport transport;
    std::vector<KvSimReply> pending = numberedReplies(replies);
    link.post(pending, {}, now);
    link.transmitDue(now + std::chrono::seconds(1), transport);
    return transport.sent;
}

}  // namespace

TEST(SimLink, FaultsDoWhatTheySayAndRepeatWithTheSeed)
{
    const Clock::time_point now = Clock::now();
    KvSimFaults faults;
    EXPECT_EQ(runLink(faults, 10, now).size(), 10);
    // A value of 1 makes the fault certain, so the results do not depend on chance. The faults are
    // reset between the steps to test one at a time.
    faults.drop = 1;
    EXPECT_TRUE(runLink(faults, 10, now).isEmpty());
    faults = KvSimFaults{};
    faults.duplicate = 1;
    EXPECT_EQ(runLink(faults, 10, now).size(), 20);
    faults = KvSimFaults{};
    faults.silent = true;
    EXPECT_TRUE(runLink(faults, 10, now).isEmpty());
    faults = KvSimFaults{};
    // The first three replies pass unchanged and in order; the remaining seven are lost.
    faults.silentAfter = 3;
    QList<QByteArray> firstThree;
    for (const KvSimReply& r : numberedReplies(3))
        firstThree << r.bytes;
    EXPECT_EQ(runLink(faults, 10, now), firstThree);

    faults = KvSimFaults{};
    faults.corrupt = 1;
    const QList<QByteArray> corrupted = runLink(faults, 10, now);
    const std::vector<KvSimReply> originals = numberedReplies(10);
    ASSERT_EQ(corrupted.size(), 10);
    for (int i = 0; i < 10; ++i) {
        int differing = 0;
        for (int b = 0; b < corrupted[i].size(); ++b)
            differing += corrupted[i][b] != originals[i].bytes[b];
        // Exactly one byte per frame is changed, and the length stays the same.
        EXPECT_EQ(differing, 1);
    }

    faults = KvSimFaults{};
    faults.reorder = true;
    // A fixed seed makes the order the same on every run, so the check below that it differs from
    // the original cannot fail by chance.
    faults.seed = 42;
    const QList<QByteArray> shuffled = runLink(faults, 16, now);
    EXPECT_EQ(shuffled, runLink(faults, 16, now));  // same seed, same order
    QList<QByteArray> inOrder;
    for (const KvSimReply& r : numberedReplies(16))
        inOrder << r.bytes;
    EXPECT_NE(shuffled, inOrder);
    QList<QByteArray> sorted = shuffled;
    // Sorting by position in the original list undoes the shuffle. Equality then proves that
    // nothing was lost, doubled or altered; a changed frame would have index -1 and move to the
    // front.
    std::sort(sorted.begin(), sorted.end(), [&](const QByteArray& x, const QByteArray& y) {
        return inOrder.indexOf(x) < inOrder.indexOf(y);
    });
    EXPECT_EQ(sorted, inOrder);
}

TEST(SimLink, DelayedAndHeldRepliesWaitForTheirTime)
{
    const Clock::time_point now = Clock::now();
    for (const bool reorder : {false, true}) {
        KvSimFaults faults;
        // 30.5 ms and not a whole number of milliseconds, so a delay rounded anywhere on the way
        // would show.
        faults.delay = reorder ? 0us : 30500us;
        faults.reorder = reorder;
        KvSimLog log;
        KvSimLink link(faults, log);
        RecordingTransport transport;
        std::vector<KvSimReply> pending = numberedReplies(3);
        link.post(pending, {}, now);
        // Derived from the link's own due time and then checked, so the steps below test the same
        // moment that the link announces.
        const Clock::duration wait = link.nextDue() - now;
        EXPECT_EQ(wait, reorder ? Clock::duration(std::chrono::milliseconds(KvSimLink::kReorderQuietMs))
                                : Clock::duration(30500us));
        // One microsecond early nothing may leave; at the due time all three replies go together.
        link.transmitDue(now + wait - 1us, transport);
        EXPECT_TRUE(transport.sent.isEmpty());
        link.transmitDue(now + wait, transport);
        EXPECT_EQ(transport.sent.size(), 3);
        EXPECT_EQ(link.nextDue(), Clock::time_point::max());
    }
}

TEST(SimLink, APowerCycleLosesTheRepliesNotSentYet)
{
    const Clock::time_point now = Clock::now();
    for (const bool reorder : {false, true}) {
        SCOPED_TRACE(reorder ? "held for reordering" : "delayed");
        KvSimFaults faults;
        faults.delay = 30ms;
        faults.reorder = reorder;
        KvSimLog log;
        KvSimLink link(faults, log);
        RecordingTransport transport;
        // A rate switch among them must not come back after the restart.
        std::vector<KvSimReply> pending = numberedReplies(2);
        pending.push_back({frame(0x2B, 115200), true, 115200});
        link.post(pending, {}, now);
        // Clears the waiting replies in either state, along with the rate switch attached to the
        // last one.
        link.powerCycle();
        EXPECT_EQ(link.nextDue(), Clock::time_point::max());
        link.transmitDue(now + std::chrono::seconds(1), transport);
        EXPECT_TRUE(transport.sent.isEmpty());
        EXPECT_TRUE(transport.rates.isEmpty());
    }
}

TEST(SimLink, TheRestartBeginsWhenTheFinishsReplyLeavesOrIsLost)
{
    const Clock::time_point now = Clock::now();
    struct Case {
        const char* name;
        KvSimFaults faults;
        Clock::duration expected;  // after posting
    };
    KvSimFaults delayed, dropped, silent, silentAfter;
    // The first case is the only one in which the finish's reply really leaves; in the others it
    // is lost, and the printer must restart nevertheless. With silentAfter at 1 the numbered reply
    // passes and the finish's reply, the second, is swallowed.
    delayed.delay = 30ms;
    dropped.drop = 1;
    silent.silent = true;
    silentAfter.silentAfter = 1;
    for (const Case& c : {Case{"delayed", delayed, 30ms}, Case{"dropped", dropped, 0ms}, Case{"silent", silent, 0ms},
                          Case{"silent after one reply", silentAfter, 0ms}}) {
        SCOPED_TRACE(c.name);
        KvSimLog log;
        KvSimLink link(c.faults, log);
        RecordingTransport transport;
        std::vector<KvSimReply> replies = numberedReplies(1);
        // The fourth field is the restart mark that the printer puts on the reply to an accepted
        // finish.
        replies.push_back({frame(0x2F, kFinish), true, 0, true});
        link.post(replies, {}, now);
        Clock::time_point began;
        // For the lost replies this is a microsecond before they were posted, yet the restart is
        // already there and began at the posting time: the loss is settled in post(), not on
        // sending. The delayed reply yields its restart only with the second transmitDue() below.
        link.transmitDue(now + c.expected - 1us, transport);
        EXPECT_EQ(link.takeRestart(&began), c.expected == 0ms);
        link.transmitDue(now + c.expected, transport);
        if (c.expected != 0ms) {
            EXPECT_TRUE(link.takeRestart(&began));
        }
        EXPECT_EQ(began, now + c.expected);
        // takeRestart() hands out a restart once and forgets it, so that one finish cannot restart
        // the printer twice.
        EXPECT_FALSE(link.takeRestart(&began)) << "taken once";
    }
}

// ---------------------------------------------------------------- options

TEST(SimOptions, AddressesAndValuesAreCheckedBeforeStarting)
{
    uint32_t ip = 0;
    uint16_t port = 0;
    EXPECT_TRUE(kvSimParseUdpAddress("5200", &ip, &port));
    EXPECT_EQ(ip, 0x7F000001u);
    EXPECT_EQ(port, 5200);
    // Port 0 is accepted as a value.
    EXPECT_TRUE(kvSimParseUdpAddress("127.0.0.2:0", &ip, &port));
    EXPECT_EQ(ip, 0x7F000002u);
    EXPECT_EQ(port, 0);
    // The port is above 65535 or absent, the address has three octets or one above 255, or it is a
    // host name, which is not looked up.
    for (const char* bad : {"", "70000", "localhost:5100", "1.2.3:5100", "1.2.3.256:1", "127.0.0.1:"})
        EXPECT_FALSE(kvSimParseUdpAddress(bad, &ip, &port)) << bad;

    // Delays are in milliseconds and may have a fraction, but 0.0005 is half a microsecond and too
    // fine. Numbers may be hexadecimal, as the seed shows.
    const std::map<QStringList, bool> cases = {
        {{"--drop", "0.05", "--reorder", "--seed", "0x10"}, true},
        {{"--drop", "1.5"}, false},
        {{"--corrupt", "-0.1"}, false},
        {{"--memory-size", "0x10000001"}, false},
        {{"--delay", "ten"}, false},
        {{"--delay", "0.5"}, true},
        {{"--delay", "0.0005"}, false},
        {{"--delay", "-1"}, false},
        {{"--bogus"}, false},
        {{"stray"}, false},
    };
    for (const auto& [args, valid] : cases) {
        KvSimOptions options;
        QString error;
        EXPECT_EQ(kvSimParseOptions(QStringList{"sim"} + args, &options, &error), valid) << args.join(' ').toStdString();
        // An error text is set exactly when parsing fails, so a caller can show it without further
        // checks.
        EXPECT_EQ(error.isEmpty(), valid);
    }
}

TEST(SimOptions, DelayIsTakenToTheMicrosecond)
{
    for (const auto& [text, expected] : std::map<QString, std::chrono::microseconds>{
             {"0.5", 500us}, {"2", 2ms}, {"1.25", 1250us}, {"0.001", 1us}}) {
        KvSimOptions options;
        QString error;
        ASSERT_TRUE(kvSimParseOptions({"sim", "--delay", text}, &options, &error)) << error.toStdString();
        EXPECT_EQ(options.faults.delay, expected) << text.toStdString();
    }
}

TEST(SimOptions, MemoryFileIsPaddedAsErasedFlashToTheGivenSize)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("m.bin"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("abc");
    // Closing writes out the buffered bytes; the parser opens the file by its name and has to find
    // them.
    file.close();
    KvSimOptions options;
    QString error;
    ASSERT_TRUE(kvSimParseOptions({"sim", "--memory", file.fileName(), "--memory-size", "6"}, &options, &error));
    // Three bytes from the file and three of 0xFF, the value of erased flash, make up the six
    // asked for.
    EXPECT_EQ(options.printer.memory, QByteArray("abc\xFF\xFF\xFF"));
    // Reuses the same options object: without --memory-size the file's own length counts, and the
    // six from before does not linger.
    ASSERT_TRUE(kvSimParseOptions({"sim", "--memory", file.fileName()}, &options, &error));
    EXPECT_EQ(options.printer.memory, QByteArray("abc"));
    EXPECT_FALSE(kvSimParseOptions({"sim", "--memory", dir.filePath("missing.bin")}, &options, &error));
}

// ---------------------------------------------------------------- several printers

TEST(SimOptions, OnePrinterKeepsItsOptionsAsGivenAndEachOfSeveralGetsItsOwn)
{
    QTemporaryDir dir;
    const QStringList common{"sim", "--dump-dir", dir.filePath("dumps"), "--log", dir.filePath("wire.log"),
                             "--seed", "7", "--discovery", "--name", "Demo"};
    KvSimOptions options;
    QString error;
    ASSERT_TRUE(kvSimParseOptions(common + QStringList{"--udp", "5200"}, &options, &error)) << error.toStdString();
    // With a single printer nothing is numbered: the paths, name and seed stay exactly as given.
    const KvSimOptions alone = kvSimPrinterOptions(options, 0);
    EXPECT_EQ(alone.udpPort, 5200);
    EXPECT_EQ(alone.printer.dumpDir, dir.filePath("dumps"));
    EXPECT_EQ(alone.logPath, dir.filePath("wire.log"));
    EXPECT_EQ(alone.discovery.name, QByteArray("Demo"));
    EXPECT_EQ(alone.faults.seed, 7u);

    ASSERT_TRUE(kvSimParseOptions(common + QStringList{"--count", "3", "--pty", dir.filePath("tty")}, &options, &error))
        << error.toStdString();
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const KvSimOptions own = kvSimPrinterOptions(options, k);
        // Printer 2, for example, gets the link tty2, the directory dumps/2, the log wire.log.2
        // and the seed 9.
        EXPECT_EQ(own.serial.linkPath, dir.filePath("tty") + QString::number(k));
        EXPECT_EQ(own.printer.dumpDir, dir.filePath("dumps/") + QString::number(k));
        // The directory must exist by now, as the test did not create it.
        EXPECT_TRUE(QFileInfo(own.printer.dumpDir).isDir());
        EXPECT_EQ(own.logPath, dir.filePath("wire.log.") + QString::number(k));
        // Different seeds keep the printers from repeating one another's random faults, while the
        // whole run can still be repeated.
        EXPECT_EQ(own.faults.seed, 7u + k);
    }
}

namespace {

// Printer K as kvSimPrinterOptions gives it: "IDENTIFICATION R N C" with the
// letters of --refuse-image, --never-return and --corrupt-writes, "-" where
// it does not apply.
QStringList describePrinters(const KvSimOptions& options)
{
    QStringList printers;
    for (int k = 0; k < options.count; ++k) {
        const KvSimPrinterConfig own = kvSimPrinterOptions(options, k).printer;
        printers << QString("%1 %2%3%4")
                        .arg(QString::fromUtf8(own.identification))
                        .arg(own.refuseImage ? 'R' : '-')
                        .arg(own.neverReturn ? 'N' : '-')
                        .arg(own.corruptWrites ? 'C' : '-');
    }
    return printers;
}

}  // namespace

TEST(SimOptions, IdentificationsAndUpdateFaultsGoToThePrintersNamed)
{
    // A later --id-of for the same printer replaces the earlier one, and an empty text counts as
    // an identification. Only the first "=" separates number and text. Repeated lists add up, so 3
    // and 0x1 select printers 1 and 3. A fault option without a list applies to all printers, even
    // when --count comes after it.
    const std::map<QStringList, QStringList> cases = {
        {{}, {"CorvaneSim ---"}},
        {{"--id-of", "0=Alpha"}, {"Alpha ---"}},
        {{"--count", "3", "--id", "Base", "--id-of", "2=Gamma", "--id-of", "1=", "--id-of", "2=Gamma 2"},
         {"Base ---", " ---", "Gamma 2 ---"}},
        {{"--count", "3", "--refuse-image=0,2", "--never-return", "--corrupt-writes=1"},
         {"CorvaneSim RN-", "CorvaneSim -NC", "CorvaneSim RN-"}},
        {{"--count", "4", "--corrupt-writes=3", "--corrupt-writes=0x1"},
         {"CorvaneSim ---", "CorvaneSim --C", "CorvaneSim ---", "CorvaneSim --C"}},
        {{"--refuse-image", "--count", "2"}, {"CorvaneSim R--", "CorvaneSim R--"}},
        // The value of --id, not the option it looks like.
        {{"--id", "--never-return"}, {"--never-return ---"}},
        {{"--id-of", "0=a=b"}, {"a=b ---"}},
    };
    for (const auto& [args, printers] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        KvSimOptions options;
        QString error;
        ASSERT_TRUE(kvSimParseOptions(QStringList{"sim"} + args, &options, &error)) << error.toStdString();
        EXPECT_EQ(describePrinters(options), printers);
    }
    KvSimOptions options;
    QString error;
    ASSERT_TRUE(kvSimParseOptions({"sim", "--restart-ms", "2500"}, &options, &error));
    EXPECT_EQ(kvSimPrinterOptions(options, 0).printer.restartMs, 2500);
}

TEST(SimOptions, PrinterNumbersOutsideTheCountAndMalformedListsAreUsageErrors)
{
    // The messages are compared in full, and the range in them follows from --count: three
    // printers are numbered 0 to 2. A list must be attached with "="; in "--never-return 0" the 0
    // is a stray argument.
    const std::map<QStringList, QString> cases = {
        {{"--id-of", "1=Beta"}, "--id-of: printers are numbered 0 to 0: 1"},
        {{"--count", "3", "--id-of", "3=Delta"}, "--id-of: printers are numbered 0 to 2: 3"},
        {{"--id-of", "Alpha"}, "--id-of: expected K=TEXT: Alpha"},
        {{"--id-of", "x=Alpha"}, "--id-of: printers are numbered 0 to 0: x"},
        {{"--count", "3", "--refuse-image=3"}, "--refuse-image: expected printer numbers from 0 to 2 such as 0,3: 3"},
        {{"--never-return="}, "--never-return: expected printer numbers from 0 to 0 such as 0,3: "},
        {{"--count", "2", "--corrupt-writes=0,,1"},
         "--corrupt-writes: expected printer numbers from 0 to 1 such as 0,3: 0,,1"},
        {{"--count", "2", "--corrupt-writes=-1"},
         "--corrupt-writes: expected printer numbers from 0 to 1 such as 0,3: -1"},
        {{"--never-return", "0"}, "unexpected argument: 0"},
        {{"--restart-ms", "-1"}, "--restart-ms: not a number from 0 to 2147483647: -1"},
        {{"--restart-ms"}, "Missing value after '--restart-ms'."},
    };
    for (const auto& [args, message] : cases) {
        SCOPED_TRACE(args.join(' ').toStdString());
        KvSimOptions options;
        QString error;
        EXPECT_FALSE(kvSimParseOptions(QStringList{"sim"} + args, &options, &error));
        EXPECT_EQ(error, message);
    }
}

TEST(SimSearch, EveryPrinterAnswersAQueryAsTheSearchReadsIt)
{
    struct Case {
        QStringList args;
        std::vector<std::string> names, macs;
    };
    // The MAC's last byte counts on past FF without touching the others; a
    // printer without a name goes by its address in the search's list.
    const Case cases[] = {
        {{"--count", "3", "--name", "Demo", "--mac", "02:00:00:00:00:FE"},
         {"Demo-1", "Demo-2", "Demo-3"},
         {"02-00-00-00-00-FE", "02-00-00-00-00-FF", "02-00-00-00-00-00"}},
        {{"--count", "2"}, {"192.168.1.77", "192.168.1.77"}, {"00-1B-2C-3D-4E-5F", "00-1B-2C-3D-4E-60"}},
        {{"--name", "Solo"}, {"Solo"}, {"00-1B-2C-3D-4E-5F"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        KvSimOptions options;
        QString error;
        ASSERT_TRUE(kvSimParseOptions(QStringList{"sim", "--discovery"} + c.args, &options, &error));
        KvSimDiscoveryResponder responder;
        // Builds the responder from each printer's own options, so the numbering of names and MACs
        // is tested along with the replies. Names count from 1, although the printers themselves
        // count from 0, and a lone printer keeps its name without a number.
        for (int k = 0; k < options.count; ++k) {
            const KvSimDiscoveryOptions own = kvSimPrinterOptions(options, k).discovery;
            responder.printers.push_back({own.name.toStdString(), own.mac});
        }
        // A query that is one byte short must not be answered.
        EXPECT_TRUE(responder.repliesTo(kDiscoveryQuery, kDiscoveryQuerySize - 1).empty());

        struct Heard {
            std::vector<std::string> names, macs;
        } heard;
        DiscoveryContext context;
        // Results go through the `out` pointer, which the context passes along, because the lambda
        // captures nothing.
        context.onFound = [](const char*, const char* mac, const char*, const char* name, void* out) {
            static_cast<Heard*>(out)->names.push_back(name);
            static_cast<Heard*>(out)->macs.push_back(mac);
        };
        context.onFoundData = &heard;
        uint32_t sender = 0;
        const uint8_t senderBytes[4] = {192, 168, 1, 77};  // network byte order, as received
        // Copying the bytes keeps them in network order on any host, which a number written as a
        // constant would not.
        std::memcpy(&sender, senderBytes, sizeof sender);
        for (const KvSimDiscoveryResponder::Reply& reply : responder.repliesTo(kDiscoveryQuery, kDiscoveryQuerySize))
            parseDiscoveryReply(reply.data(), static_cast<int>(reply.size()), sender, kDiscoveryPort, &context);
        EXPECT_EQ(heard.names, c.names);
        EXPECT_EQ(heard.macs, c.macs);
    }
}
