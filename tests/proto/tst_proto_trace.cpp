// The packet trace at the engine's one trace point: received chunks are
// reported frame by frame, with the bytes outside frames and the frames a
// check dropped, in arrival order; a send the channel refused is followed by
// a line that says so;
// nothing is written while the category is off.

#include "KvPacketTrace.h"
#include "KvProtoFrame.h"
#include "KvProtoEngine.h"
#include "TraceCapture.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

QByteArray frame(uint8_t head, uint16_t cmd, uint32_t para, const QByteArray& data = QByteArray())
{
    return makePackage(head, cmd, para, data);
}

void feed(KvProtoEngine& engine, const QByteArray& chunk)
{
    engine.parseReceivedData(reinterpret_cast<const uint8_t*>(chunk.constData()), static_cast<uint32_t>(chunk.size()));
}

// A serial port that does not exist: the engine chooses its channel and
// the open fails without touching anything.
KvIOPortConfiguration unopenablePort()
{
    KvIOPortConfiguration port{};
    port.type = PortCom;
    kvSetField(port.com_name, QByteArray("/nonexistent/corvane-no-port"));
    port.com_baudrate = 115200;
    port.com_databits = 8;
    return port;
}

}  // namespace

TEST(PacketTrace, ReceivedChunksAreReportedFrameByFrameInArrivalOrder)
{
    const QByteArray identify = frame(0xFF, 0x20, 0, "DEVICE??");
    QByteArray badData = frame(0xFF, 0x2E, 0x100, "abcd");
    badData[12] = 'X';
    // A header whose check byte is wrong and which holds no later start byte.
    QByteArray badHeader = frame(0xFF, 0x2C, 0x40);
    badHeader[10] = static_cast<char>(badHeader[10] ^ 0x55);
    const QByteArray piece = QByteArray("0123456789ABCDEFGHIJ");
    const QByteArray answer = frame(0xAF, 0x2C, 0x100, piece);

    KvProtoEngine engine;
    engine.resetReceiving(true);
    TraceCapture capture(true);
    // The identify answer is split across chunks; the trace follows the
    // frames, not the chunks.
    feed(engine, "xyz" + identify.left(7));
    feed(engine, identify.mid(7) + badData + QByteArray("\x01\x02", 2) + badHeader + answer);

    EXPECT_EQ(capture.lines(),
              (QStringList{
                  "recv raw len=3 data=78797A",
                  "recv frame head=FF cmd=0x0020 para=0x00000000 len=8 data=4445564943453F3F",
                  "recv bad-data head=FF cmd=0x002E para=0x00000100 len=4 data=58626364",
                  "recv raw len=2 data=0102",
                  "recv bad-header len=12 data=" + QString(badHeader.toHex().toUpper()),
                  "recv frame head=AF cmd=0x002C para=0x00000100 len=20 data=30313233343536373839414243444546...",
              }));
    // Tracing changes nothing of what is queued.
    EXPECT_EQ(engine.receivedPackageCount(), 2);
    QByteArray data;
    EXPECT_TRUE(engine.takeResponse(0x2C, 0x100, data));
    EXPECT_EQ(data, piece);
}

TEST(PacketTrace, ASendTheChannelRefusesIsMarked)
{
    KvProtoEngine engine;
    // Chosen but never opened: every write fails.
    ASSERT_FALSE(engine.openIO(unopenablePort()));
    TraceCapture capture(true);
    EXPECT_FALSE(engine.sendPackage(0xFF, 0x2B, 115200, 0, nullptr, 100));
    EXPECT_FALSE(engine.sendFillBytes(0x00, 20, 100));
    EXPECT_EQ(capture.lines(), (QStringList{
                                   "send frame head=FF cmd=0x002B para=0x0001C200 len=0",
                                   "send write-failed len=12",
                                   "send flush len=20 data=00000000000000000000000000000000...",
                                   "send write-failed len=20",
                               }));
}

TEST(PacketTrace, NothingIsWrittenWhileTheCategoryIsOff)
{
    KvProtoEngine engine;
    engine.resetReceiving(true);
    TraceCapture capture(false);
    EXPECT_FALSE(kvPacketTraceOn());
    feed(engine, "junk" + frame(0xFF, 0x20, 0, "DEVICE??"));
    engine.openIO(unopenablePort());
    engine.sendPackage(0xFF, 0x20, 0, 0, nullptr, 100);
    EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join('\n').toStdString();
    EXPECT_EQ(engine.receivedPackageCount(), 1);
}

TEST(ReceiveQueue, AFloodIsDroppedAndTheAwaitedRepliesStay)
{
    // A read window of eight pieces; between its replies, a host floods the
    // port with frames that answer nothing of it.
    KvProtoEngine engine;
    engine.expectReplies(0x2C, 0x1000, 0x1000 + 8 * 256 - 1, 8);
    const QByteArray junk = frame(0xFF, 0x2C, 0x90000) + frame(0xFF, 0x2E, 0x1000);
    TraceCapture trace(true);
    for (uint32_t piece = 0; piece < 8; ++piece) {
        feed(engine, frame(0xFF, 0x2C, 0x1000 + piece * 256, QByteArray(256, char(piece))));
        for (int i = 0; i < 2000; ++i)
            feed(engine, junk);
    }

    EXPECT_LE(engine.receivedPackageCount(), 1000) << "the queue grew with the flood";
    EXPECT_GE(engine.droppedPackageCount(), 30000u);
    for (uint32_t piece = 0; piece < 8; ++piece) {
        QByteArray reply;
        ASSERT_TRUE(engine.takeResponse(0x2C, 0x1000 + piece * 256, reply)) << "piece " << piece << " was dropped";
        EXPECT_EQ(reply, QByteArray(256, char(piece)));
    }
    const QStringList lines = trace.lines();
    EXPECT_TRUE(lines.contains("recv dropped head=FF cmd=0x002C para=0x00090000 len=0"));
    EXPECT_TRUE(lines.contains("recv dropped head=FF cmd=0x002E para=0x00001000 len=0"));
}

TEST(ReceiveQueue, WhenEveryQueuedPacketIsAwaitedTheOldestGoes)
{
    // Late duplicates of one reply: they all match, so the oldest make room.
    KvProtoEngine engine;
    engine.expectReplies(0x20, 0, 0, 1);
    TraceCapture quiet(false);
    for (int i = 0; i < 5000; ++i)
        feed(engine, frame(0xFF, 0x20, 0, QByteArray::number(i)));
    const int queued = engine.receivedPackageCount();
    EXPECT_LE(queued, 1000);
    QByteArray reply;
    ASSERT_TRUE(engine.takeResponse(0x20, 0, reply));
    EXPECT_EQ(reply, QByteArray::number(5000 - queued)) << "the newest ones stay";
}
