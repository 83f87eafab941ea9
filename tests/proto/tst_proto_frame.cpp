// Frames, the receive path into the packet queue, reply matching, and the
// engine's text helpers. No channel is opened here.

#include "KvProtoEngine.h"
#include "KvTestData.h"
#include "WorkObject.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include <sys/stat.h>

namespace {

// Tests that build frames as raw bytes, push them through the receiver and compare what comes out.
// frame() makes the input, feed() hands it to an engine in pieces, and queued() reads back the
// packets the engine holds; parser state and queue live in the engine, so successive feeds
// continue one stream. The ParserCases table sends each stream through an engine and then through
// a bare KvProtoParser, which must agree. The later tests call WorkObject with unusable files or
// ports and check the returned text, the emitted messages and the finished signal.
QByteArray hexBytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

QByteArray frame(uint8_t head, uint16_t cmd, uint32_t para, const QByteArray& data = QByteArray())
{
    return makePackage(head, cmd, para, data);
}

void feed(KvProtoEngine& engine, const QByteArray& chunk)
{
    engine.parseReceivedData(reinterpret_cast<const uint8_t*>(chunk.constData()),
                             static_cast<uint32_t>(chunk.size()));
}

std::vector<KvProtoPackage> queued(KvProtoEngine& engine)
{
    // Kept in a local so that begin() and end() belong to the same container; two separate calls
    // could pair iterators of two temporaries.
    const QVector<KvProtoPackage> packages = engine.receivedPackageList();
    return std::vector<KvProtoPackage>(packages.begin(), packages.end());
}

}  // namespace

TEST(Frame, WorkedExamplesByteForByte)
{
    // Byte 10 is the XOR of bytes 0 to 9: 03^FF^20^08 = D4. Byte 11 is the XOR of the data: the
    // two question marks cancel out and the letters leave 18.
    EXPECT_EQ(frame(0xFF, 0x20, 0, "DEVICE??"),
              hexBytes("03FF200000000000" "0800D418" "444556494345" "3F3F"));
    // 115200 is 0x0001C200, so the parameter goes out low byte first as 00 C2 01 00. With no data
    // the length and the data check are zero, and the frame is the twelve header bytes alone.
    EXPECT_EQ(frame(0xFF, 0x2B, 115200), hexBytes("03FF2B0000C20100" "00001400"));

    // The buffer form writes the same bytes and reports 12 + len.
    uint8_t out[20] = {};
    uint32_t length = 0;
    // The call passes no capacity, so out must already have room for the 12 header bytes plus the
    // 8 data bytes.
    makePackage(0xFF, 0x20, 0, 8, reinterpret_cast<const uint8_t*>("DEVICE??"), out, &length);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out), 20), frame(0xFF, 0x20, 0, "DEVICE??"));
}

struct ParserCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores, as gtest requires.
    const char* name;
    bool checksOn;
    std::vector<QByteArray> chunks;
    std::vector<KvProtoPackage> expected;
};

class ParserCases : public ::testing::TestWithParam<ParserCase> {
protected:
    static void expectPackages(const std::vector<KvProtoPackage>& got,
                               const std::vector<KvProtoPackage>& expected)
    {
        // A fatal check, because the loop indexes both vectors by the size of got. It leaves only
        // this helper; the calling test goes on.
        ASSERT_EQ(got.size(), expected.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].cmd, expected[i].cmd) << i;
            EXPECT_EQ(got[i].para, expected[i].para) << i;
            EXPECT_EQ(got[i].data, expected[i].data) << i;
        }
    }
};

TEST_P(ParserCases, DeliversExactlyTheExpectedPackets)
{
    const ParserCase& c = GetParam();
    KvProtoEngine engine;
    // Comes before the first feed, because it sets whether the check bytes count for the whole
    // stream.
    engine.resetReceiving(c.checksOn);
    for (const QByteArray& chunk : c.chunks)
        feed(engine, chunk);
    expectPackages(queued(engine), c.expected);

    // The byte-at-a-time form of the state machine agrees with the block form.
    KvProtoParser parser;
    parser.reset(c.checksOn);
    std::vector<KvProtoPackage> byByte;
    // Chunk borders vanish here, as each byte is a call of its own. A frame is collected as soon
    // as feed() reports it, before the next byte goes in.
    for (const QByteArray& chunk : c.chunks)
        for (char b : chunk)
            if (parser.feed(static_cast<uint8_t>(b)))
                byByte.push_back(parser.package());
    expectPackages(byByte, c.expected);
}

namespace {

KvProtoPackage package(uint16_t cmd, uint32_t para, const QByteArray& data = QByteArray())
{
    KvProtoPackage p;
    p.cmd = cmd;
    p.para = para;
    p.data = data;
    return p;
}

// Takes the array by value, so the caller's frame stays intact. The check bytes are not
// recomputed, which is what makes the result a damaged frame.
QByteArray withByte(QByteArray bytes, int at, uint8_t value)
{
    bytes[at] = static_cast<char>(value);
    return bytes;
}

// A damaged header whose byte 3 starts the real frame: 03 11 22 + frame.
QByteArray damagedHeaderBefore(const QByteArray& good)
{
    // The parser first takes 03 11 22 and nine bytes of the frame as one header. For kGood their
    // XOR is F0 but byte 10 holds 00, so the header is refused and the search inside it finds the
    // 03 at byte 3.
    return hexBytes("031122") + good;
}

const QByteArray kGood = frame(0xFF, 0x2C, 0x1000, "payload");
// 65535 is the largest value the two-byte length field can hold.
const QByteArray kBig = kvTestPattern(65535);

std::vector<ParserCase> parserCases()
{
    // Only data byte 0 changes, so the header check still agrees and its length of 4 stays usable:
    // the parser can drop exactly this frame and start on the next one.
    const QByteArray badData = withByte(frame(0xFF, 0x2E, 0, "data"), 12, 'X');
    // The true header check is 81, so writing 00 breaks it, and the X breaks the data check as
    // well. With checks on, neither would pass.
    const QByteArray badBoth = withByte(withByte(frame(0xAF, 0x2E, 7, "data"), 10, 0x00), 12, 'X');
    // In StrayStartByteBeforeFrame the refused header holds the real frame from byte 1 on, already
    // with its check byte C7. In NoDataCompleteOnTwelfthByte nothing follows the header, so a
    // parser waiting for another byte would deliver nothing.
    return {
        {"JunkBeforeStart", true, {hexBytes("00FF6161") + kGood}, {package(0x2C, 0x1000, "payload")}},
        {"SplitAcrossChunks", true, {kGood.left(5), kGood.mid(5, 9), kGood.mid(14)},
         {package(0x2C, 0x1000, "payload")}},
        {"NoDataCompleteOnTwelfthByte", true, {frame(0xFF, 0x2F, 0xFFFFFFFF)}, {package(0x2F, 0xFFFFFFFF)}},
        {"AnyHeadByte", true, {frame(0xFF, 1, 1), frame(0xAF, 2, 2), frame(0x00, 3, 3)},
         {package(1, 1), package(2, 2), package(3, 3)}},
        {"DamagedHeaderResynchronisesOnLaterStart", true, {damagedHeaderBefore(kGood)},
         {package(0x2C, 0x1000, "payload")}},
        {"StrayStartByteBeforeFrame", true, {hexBytes("03") + kGood}, {package(0x2C, 0x1000, "payload")}},
        {"BadDataDroppedNextDelivered", true, {badData + kGood}, {package(0x2C, 0x1000, "payload")}},
        {"ChecksOffDeliversAsIs", false, {badBoth}, {package(0x2E, 7, withByte("data", 0, 'X'))}},
        {"LargestFrame", true, {frame(0xFF, 0x2C, 0, kBig)}, {package(0x2C, 0, kBig)}},
    };
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Receive, ParserCases, ::testing::ValuesIn(parserCases()),
                         [](const ::testing::TestParamInfo<ParserCase>& info) { return info.param.name; });

TEST(Receive, CountsConsecutiveABytesAcrossChunks)
{
    KvProtoEngine engine;
    struct Step {
        const char* chunk;
        int32_t count;
    };
    const Step steps[] = {
        {"aaaa", 4}, {"aaa", 7}, {"aaaa", 11},  // eleven across three chunks
        {"aax", 0},                             // any other byte starts again
        {"aaaaaaaaaaa", 11},
    };
    // One engine runs through all steps, so their order matters: each count builds on the run left
    // by the step before.
    for (const Step& step : steps) {
        feed(engine, step.chunk);
        EXPECT_EQ(engine.bootAnswerRun(), step.count) << step.chunk;
    }
    // Bytes of a frame count too: its last byte ends the run.
    feed(engine, frame(0xFF, 0x20, 0, "xa"));
    // If frame bytes were left out of the count, the 11 from the last step would still stand here.
    EXPECT_EQ(engine.bootAnswerRun(), 1);
}

TEST(Queue, TakesByCommandAndParameterLeavingOthersQueued)
{
    KvProtoEngine engine;
    feed(engine, frame(0xFF, 0x2C, 0x100, "second") + frame(0xFF, 0x2D, 0, "other command")
                     + frame(0xFF, 0x2C, 0, "first") + frame(0xFF, 0x2C, 0, "duplicate"));
    QByteArray out;
    // The match is third in the queue, behind another parameter and another command, so taking
    // only from the front would fail. Of two equal packets the earlier one comes out first.
    ASSERT_TRUE(engine.takeResponse(0x2C, 0, out));
    EXPECT_EQ(out, "first");
    // The command matches but the parameter does not; the count below shows that a failed take
    // removes nothing.
    EXPECT_FALSE(engine.takeResponse(0x2C, 0x200, out));
    EXPECT_EQ(engine.receivedPackageCount(), 3);
    ASSERT_TRUE(engine.takeResponse(0x2C, 0, out));
    EXPECT_EQ(out, "duplicate");
    ASSERT_TRUE(engine.takeResponse(0x2C, 0x100, out));
    EXPECT_EQ(out, "second");
    EXPECT_EQ(queued(engine).front().cmd, 0x2D);
}

TEST(Texts, UsedTimeCountsWholeSecondsWithUnboundedMinutes)
{
    const QDateTime start = QDateTime::fromMSecsSinceEpoch(1700000000000LL);
    // 59999 ms gives 00:59, so the part second is cut off, not rounded. The last case is 7507
    // seconds and 999 ms: 125 minutes and 7 seconds, with no carry into hours.
    const struct {
        qint64 ms;
        const char* text;
    } cases[] = {
        {0, "Used Time 00:00"},
        {59999, "Used Time 00:59"},
        {61000, "Used Time 01:01"},
        {(125 * 60 + 7) * 1000LL + 999, "Used Time 125:07"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KvProtoEngine::usedTimeText(start, start.addMSecs(c.ms)), QString(c.text)) << c.ms;
}

TEST(Texts, IdentificationEndsAtFirstZero)
{
    // The explicit length 13 keeps the three zeros after the ten letters; without it QByteArray
    // would stop at the first zero and the cut would go untested.
    EXPECT_EQ(WorkObject::identificationText(QByteArray("CorvaneSim\0\0\0", 13)), "CorvaneSim");
    EXPECT_EQ(WorkObject::identificationText(QByteArray()), "");
    EXPECT_EQ(WorkObject::identificationText(QByteArray("Drucker \xC3\xBC")), QString::fromUtf8("Drucker \xC3\xBC"));
}

TEST(Texts, PacketSizeFromIdentification)
{
    // -1 means the key was not found, 0 that it was found but no number makes up the rest. Letter
    // case does not matter. With two keys the first one counts: its rest is "64 PaketSize:128",
    // hence 0 and not 128.
    const struct {
        const char* text;
        int size;
    } cases[] = {
        {"CorvaneSim PaketSize:1024", 1024},
        {"X paketsize:512", 512},
        {"PAKETSIZE:70000", 70000},  // the caller checks the range
        {"CorvaneSim", -1},
        {"PacketSize:1024", -1},     // the printer's spelling only
        {"PaketSize:abc", 0},
        {"PaketSize:", 0},
        {"PaketSize:1024 rev B", 0},  // the whole rest must be the number
        {"PaketSize:64 PaketSize:128", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkObject::packetSizeFromIdentification(c.text), c.size) << c.text;
}

class FileRefusal : public ::testing::Test {
protected:
    QString makeFile(const QString& name, qint64 size)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        // EXPECT, not ASSERT, because gtest's fatal checks need a function that returns void.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Sparse where the file system allows: nothing is written.
        EXPECT_TRUE(file.resize(size));
        return path;
    }
    void collectMessages(WorkObject& work)
    {
        QObject::connect(&work, &WorkObject::onMessage, [this](const QString& m) { messages << m; });
    }

    QTemporaryDir dir;
    QStringList messages;
};

TEST_F(FileRefusal, OnlyAWholeRegularFileIsRead)
{
    const QString fifo = dir.filePath("fw.fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The huge file has 4294967296 bytes, one more than an unsigned 32-bit length can express.
    const struct {
        QString path;
        QString says;
    } cases[] = {
        {dir.filePath("missing.bin"), ": no such file"},
        {dir.path(), ": a folder, not a file"},
        {makeFile("empty.bin", 0), " is empty"},
        {makeFile("huge.bin", 0x100000000LL), ": larger than a transfer can carry (4 GiB - 1 byte)"},
        // Endless, or waiting for a writer that never comes.
        {"/dev/zero", " is not a regular file"},
        {fifo, " is not a regular file"},
    };
    for (const auto& c : cases) {
        // Filled beforehand, so the check for empty content proves that a refusal clears the
        // caller's buffer.
        QByteArray content = "left over";
        // Bounded: opening a pipe for reading would wait for its writer.
        std::future<QString> read = std::async(std::launch::async, [&] { return WorkObject::readTransferFile(c.path, content); });
        if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            QFile writer(fifo);
            writer.open(QIODevice::WriteOnly);  // lets a waiting open go on
            ADD_FAILURE() << c.path.toStdString() << ": the read waited";
            // The reading thread holds references to content and c, so it must end before this
            // round of the loop does.
            read.wait();
            continue;
        }
        EXPECT_EQ(read.get().toStdString(), (c.path + c.says).toStdString());
        EXPECT_TRUE(content.isEmpty()) << c.path.toStdString();
    }
    QByteArray content;
    // An empty text means success. The three bytes read as zeros because makeFile only sets the
    // size.
    ASSERT_TRUE(WorkObject::readTransferFile(makeFile("small.bin", 3), content).isEmpty());
    EXPECT_EQ(content, QByteArray(3, '\0'));
}

TEST_F(FileRefusal, AFileThatHoldsLessThanItsSizePromisesIsNotSent)
{
    // A kernel attribute file: regular, 4096 bytes by its size, a few
    // bytes when read, as a file cut short under the reader would be.
    const QString attribute = "/sys/kernel/uevent_seqnum";
    if (!QFileInfo(attribute).isFile())
        GTEST_SKIP() << "no " << attribute.toStdString() << " here";
    QFile probe(attribute);
    ASSERT_TRUE(probe.open(QIODevice::ReadOnly));
    // Makes sure the file really yields less than its size says; otherwise the refusal below would
    // not be put to the test.
    ASSERT_LT(probe.readAll().size(), QFileInfo(attribute).size());
    QByteArray content;
    EXPECT_EQ(WorkObject::readTransferFile(attribute, content).toStdString(),
              (attribute + " changed while it was read").toStdString());
    EXPECT_TRUE(content.isEmpty());
}

TEST_F(FileRefusal, OversizedFirmwareNeverOpensThePort)
{
    WorkObject work;
    collectMessages(work);
    int finished = 0;
    QObject::connect(&work, &WorkObject::onUpdateProgramFinished, [&] { ++finished; });
    KvIOPortConfiguration port{};
    port.type = PortNet;
    KvProtoParameters proto{};
    KvUpdateProgramParameters update;
    update.filename = makeFile("firmware.bin", 0x100000000LL);
    work.doUpdateProgram(port, proto, update);
    // The whole list is compared, so an "Opening Port ..." message before the refusal would fail
    // here too.
    EXPECT_EQ(messages, QStringList{"Unable Open File " + update.filename});
    // The finished signal comes exactly once even when nothing was sent.
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(work.engine().isChannelOpen());
}

TEST_F(FileRefusal, FontListStopsAtFirstUnreadableFile)
{
    WorkObject work;
    collectMessages(work);
    int finished = 0;
    QObject::connect(&work, &WorkObject::onDownloadFontsFinished, [&] { ++finished; });
    QList<KvDownloadFontParameters> fonts;
    // A readable file, a missing one and an oversized one, in that order. Going on past the second
    // would add a message for the third, and the readable first must not open the channel by
    // itself.
    for (const QString& name : {makeFile("(10000)a.ttf", 10), dir.filePath("(20000)missing.ttf"),
                                makeFile("(30000)c.ttf", 0x100000000LL)}) {
        KvDownloadFontParameters entry;
        entry.cmd = 0x2D;
        entry.filename = name;
        fonts << entry;
    }
    KvIOPortConfiguration port{};
    port.type = PortNet;
    work.doDownloadFonts(port, KvProtoParameters{}, fonts);
    EXPECT_EQ(messages, QStringList{"Unable Open File " + fonts[1].filename});
    EXPECT_EQ(finished, 1);
    EXPECT_FALSE(work.engine().isChannelOpen());
}

TEST(PortSetup, UnknownPortKindFailsToOpen)
{
    WorkObject work;
    QStringList messages;
    QObject::connect(&work, &WorkObject::onMessage, [&](const QString& m) { messages << m; });
    int finished = 0;
    QObject::connect(&work, &WorkObject::onCommunicationTestFinished, [&] { ++finished; });
    // The braces zero the whole structure and type is not set afterwards, so the open is tried
    // with kind zero.
    KvIOPortConfiguration port{};
    qstrcpy(port.name, "COM3");
    KvProtoParameters proto{};
    proto.maxretry = 20;
    work.doCommunicationTest(port, proto);
    // The failed open is reported once although maxretry is 20. The extra parentheses keep the
    // comma in the braces from splitting the macro's arguments.
    EXPECT_EQ(messages, (QStringList{"Opening Port ... COM3", "Open Port Failed COM3"}));
    EXPECT_EQ(finished, 1);
}
