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

QByteArray frame(uint16_t cmd, uint32_t para, const QByteArray& data = {}, uint8_t head = 0xFF)
{
    return makePackage(head, cmd, para, data);
}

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
    Wait wait(Clock::time_point) override { return Wait::TimedOut; }
    int receive(uint8_t*, int, KvSimPeer*) override { return 0; }
    bool send(const QByteArray& bytes, const KvSimPeer&) override
    {
        sent << bytes;
        return true;
    }
    void switchBaudRate(uint32_t rate) override { rates << rate; }
    void restartAfterOutput() override { restartsAfter << sent.size(); }
    QList<QByteArray> sent;
    QList<uint32_t> rates;
    QList<int> restartsAfter;  // how many replies had been sent at each restart
};

class PrinterTest : public ::testing::Test {
protected:
    PrinterTest() { config.memory = kvSimPatternMemory(4096); }

    KvSimPrinter& printer()
    {
        if (!model)
            model = std::make_unique<KvSimPrinter>(config, log, powerOn);
        return *model;
    }
    std::vector<KvSimReply> send(const QByteArray& bytes, Clock::duration after = {})
    {
        std::vector<KvSimReply> replies;
        printer().receive(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size(), powerOn + after, replies);
        return replies;
    }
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
    Clock::time_point powerOn = Clock::now();
    std::unique_ptr<KvSimPrinter> model;
};

}  // namespace

// ---------------------------------------------------------------- reader

TEST(SimFrameReader, FindsFramesBetweenNoiseAndAcrossChunks)
{
    KvSimFrameReader reader(true);
    const QByteArray a = frame(0x20, 0, "DEVICE??"), b = frame(0x2F, 0xFFFFFFFF);
    const QByteArray stream = QByteArray(20, '\0') + a + "xyz" + b;
    QList<QByteArray> frames = feedAll(reader, stream.left(15));
    frames += feedAll(reader, stream.mid(15));
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0], a);
    EXPECT_EQ(frames[1], b);
    EXPECT_EQ(reader.frame().cmd, 0x2F);
    EXPECT_EQ(reader.frame().para, 0xFFFFFFFFu);
}

TEST(SimFrameReader, ChecksDecideWhetherDamagedFramesCount)
{
    const QByteArray good = frame(0x2E, 0x100, "data");
    QByteArray badHeader = good, badData = good;
    badHeader[10] = static_cast<char>(badHeader[10] ^ 1);
    badData[11] = static_cast<char>(badData[11] ^ 1);
    for (const QByteArray& bad : {badHeader, badData}) {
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
    EXPECT_EQ(feedAll(reader, frame(0x2E, 7).left(5) + next), QList<QByteArray>{next});
}

// ---------------------------------------------------------------- printer

TEST_F(PrinterTest, IdentifiesWithItsTextPacketSizeAndATerminatingZero)
{
    config.identification = "Sim";
    config.packetSize = 1024;
    const KvSimFrame reply = onlyReplyFrame(send(frame(0x20, 0, "DEVICE??", 0xAF)));
    EXPECT_EQ(reply.head, 0xAF);
    EXPECT_EQ(reply.cmd, 0x20);
    EXPECT_EQ(reply.data, QByteArray("Sim PaketSize:1024", 19));
}

TEST_F(PrinterTest, ReadAnswersAWholePieceErasedPastTheEndOfMemory)
{
    const KvSimFrame inside = onlyReplyFrame(send(frame(0x2C, 0x100)));
    EXPECT_EQ(inside.para, 0x100u);
    EXPECT_EQ(inside.data, config.memory.mid(0x100, 256));
    const KvSimFrame edge = onlyReplyFrame(send(frame(0x31, 4096 - 16)));
    EXPECT_EQ(edge.cmd, 0x31);
    EXPECT_EQ(edge.data, config.memory.right(16) + QByteArray(240, '\xFF'));
    const KvSimFrame beyond = onlyReplyFrame(send(frame(0x2C, 0xFFFFFF80)));
    EXPECT_EQ(beyond.data, QByteArray(256, '\xFF'));
}

TEST_F(PrinterTest, UpdateStoresPacketsAtTheirOffsetsAndDumpsOnFinish)
{
    QTemporaryDir dumps;
    config.dumpDir = dumps.path();
    onlyReplyFrame(send(frame(0x2F, 0)));
    // Out of order and one packet twice, as after a retried window.
    onlyReplyFrame(send(frame(0x2E, 4, "efgh")));
    onlyReplyFrame(send(frame(0x2E, 0, "abcd")));
    onlyReplyFrame(send(frame(0x2E, 4, "efgh")));
    EXPECT_FALSE(QFile::exists(dumps.filePath("firmware-1.bin")));
    const KvSimFrame finish = onlyReplyFrame(send(frame(0x2F, 0xFFFFFFFF)));
    EXPECT_EQ(finish.para, 0xFFFFFFFFu);
    QFile image(dumps.filePath("firmware-1.bin"));
    ASSERT_TRUE(image.open(QIODevice::ReadOnly));
    EXPECT_EQ(image.readAll(), QByteArray("abcdefgh"));
    EXPECT_EQ(printer().finishedUpdates(), 1);
}

TEST_F(PrinterTest, MemoryWritesOutsideMemoryAreNotAcknowledged)
{
    QTemporaryDir dumps;
    config.dumpDir = dumps.path();
    onlyReplyFrame(send(frame(0x2D, 4094, "xy")));
    EXPECT_TRUE(send(frame(0x2D, 4095, "xy")).empty());
    EXPECT_TRUE(send(frame(0x2D, 0xFFFFFFFF, "xy")).empty());
    printer().flush();
    QFile memory(dumps.filePath("memory.bin"));
    ASSERT_TRUE(memory.open(QIODevice::ReadOnly));
    EXPECT_EQ(memory.readAll(), config.memory.left(4094) + "xy");
}

TEST_F(PrinterTest, MemoryImageIsSavedOnceTheLinkIsQuiet)
{
    QTemporaryDir dumps;
    config.dumpDir = dumps.path();
    EXPECT_EQ(printer().nextDue(), Clock::time_point::max());
    send(frame(0x2D, 0, "z"));
    EXPECT_EQ(printer().nextDue(), powerOn + std::chrono::milliseconds(KvSimPrinter::kMemoryDumpQuietMs));
    printer().tick(powerOn + std::chrono::milliseconds(KvSimPrinter::kMemoryDumpQuietMs - 1));
    EXPECT_FALSE(QFile::exists(dumps.filePath("memory.bin")));
    printer().tick(powerOn + std::chrono::milliseconds(KvSimPrinter::kMemoryDumpQuietMs));
    EXPECT_TRUE(QFile::exists(dumps.filePath("memory.bin")));
    EXPECT_EQ(printer().nextDue(), Clock::time_point::max());
}

TEST_F(PrinterTest, AnswersABytesOnlyOutsideFramesAndOnlyInTheBootWindow)
{
    config.bootWindowMs = 100;
    const std::vector<KvSimReply> early = send("aaa", std::chrono::milliseconds(99));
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
    EXPECT_TRUE(send(frame(0x2F, 0xFFFFFFFF)).empty()) << "a finish without a start is not answered";
    std::vector<KvSimReply> replies = send(frame(0x2F, 0));
    for (const QByteArray& request : {frame(0x2E, 0, "abcd"), frame(0x2B, 115200), frame(0x2F, 0xFFFFFFFF)})
        for (KvSimReply& reply : send(request))
            replies.push_back(std::move(reply));
    ASSERT_EQ(replies.size(), 4u);
    for (size_t i = 0; i + 1 < replies.size(); ++i)
        EXPECT_FALSE(replies[i].restartAfter) << i;
    EXPECT_TRUE(replies.back().restartAfter);

    KvSimLink link(KvSimFaults{}, log);
    RecordingTransport transport;
    link.post(replies, {}, powerOn);
    link.transmitDue(powerOn, transport);
    EXPECT_EQ(transport.sent.size(), 4);
    EXPECT_EQ(transport.restartsAfter, QList<int>{4});
}

// ---------------------------------------------------------------- link

namespace {

std::vector<KvSimReply> numberedReplies(int n)
{
    std::vector<KvSimReply> replies;
    for (int i = 0; i < n; ++i)
        replies.push_back({frame(0x2E, static_cast<uint32_t>(i)), true, 0});
    return replies;
}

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
    faults.drop = 1;
    EXPECT_TRUE(runLink(faults, 10, now).isEmpty());
    faults = KvSimFaults{};
    faults.duplicate = 1;
    EXPECT_EQ(runLink(faults, 10, now).size(), 20);
    faults = KvSimFaults{};
    faults.silent = true;
    EXPECT_TRUE(runLink(faults, 10, now).isEmpty());
    faults = KvSimFaults{};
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
        EXPECT_EQ(differing, 1);
    }

    faults = KvSimFaults{};
    faults.reorder = true;
    faults.seed = 42;
    const QList<QByteArray> shuffled = runLink(faults, 16, now);
    EXPECT_EQ(shuffled, runLink(faults, 16, now));  // same seed, same order
    QList<QByteArray> inOrder;
    for (const KvSimReply& r : numberedReplies(16))
        inOrder << r.bytes;
    EXPECT_NE(shuffled, inOrder);
    QList<QByteArray> sorted = shuffled;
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
        faults.delay = reorder ? 0us : 30500us;
        faults.reorder = reorder;
        KvSimLog log;
        KvSimLink link(faults, log);
        RecordingTransport transport;
        std::vector<KvSimReply> pending = numberedReplies(3);
        link.post(pending, {}, now);
        const Clock::duration wait = link.nextDue() - now;
        EXPECT_EQ(wait, reorder ? Clock::duration(std::chrono::milliseconds(KvSimLink::kReorderQuietMs))
                                : Clock::duration(30500us));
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
        link.powerCycle();
        EXPECT_EQ(link.nextDue(), Clock::time_point::max());
        link.transmitDue(now + std::chrono::seconds(1), transport);
        EXPECT_TRUE(transport.sent.isEmpty());
        EXPECT_TRUE(transport.rates.isEmpty());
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
    EXPECT_TRUE(kvSimParseUdpAddress("127.0.0.2:0", &ip, &port));
    EXPECT_EQ(ip, 0x7F000002u);
    EXPECT_EQ(port, 0);
    for (const char* bad : {"", "70000", "localhost:5100", "1.2.3:5100", "1.2.3.256:1", "127.0.0.1:"})
        EXPECT_FALSE(kvSimParseUdpAddress(bad, &ip, &port)) << bad;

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
    file.close();
    KvSimOptions options;
    QString error;
    ASSERT_TRUE(kvSimParseOptions({"sim", "--memory", file.fileName(), "--memory-size", "6"}, &options, &error));
    EXPECT_EQ(options.printer.memory, QByteArray("abc\xFF\xFF\xFF"));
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
        EXPECT_EQ(own.serial.linkPath, dir.filePath("tty") + QString::number(k));
        EXPECT_EQ(own.printer.dumpDir, dir.filePath("dumps/") + QString::number(k));
        EXPECT_TRUE(QFileInfo(own.printer.dumpDir).isDir());
        EXPECT_EQ(own.logPath, dir.filePath("wire.log.") + QString::number(k));
        EXPECT_EQ(own.faults.seed, 7u + k);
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
        for (int k = 0; k < options.count; ++k) {
            const KvSimDiscoveryOptions own = kvSimPrinterOptions(options, k).discovery;
            responder.printers.push_back({own.name.toStdString(), own.mac});
        }
        EXPECT_TRUE(responder.repliesTo(kDiscoveryQuery, kDiscoveryQuerySize - 1).empty());

        struct Heard {
            std::vector<std::string> names, macs;
        } heard;
        DiscoveryContext context;
        context.onFound = [](const char*, const char* mac, const char*, const char* name, void* out) {
            static_cast<Heard*>(out)->names.push_back(name);
            static_cast<Heard*>(out)->macs.push_back(mac);
        };
        context.onFoundData = &heard;
        uint32_t sender = 0;
        const uint8_t senderBytes[4] = {192, 168, 1, 77};  // network byte order, as received
        std::memcpy(&sender, senderBytes, sizeof sender);
        for (const KvSimDiscoveryResponder::Reply& reply : responder.repliesTo(kDiscoveryQuery, kDiscoveryQuerySize))
            parseDiscoveryReply(reply.data(), static_cast<int>(reply.size()), sender, kDiscoveryPort, &context);
        EXPECT_EQ(heard.names, c.names);
        EXPECT_EQ(heard.macs, c.macs);
    }
}
