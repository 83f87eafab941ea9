// Exchanges of the engine over a real UDP channel on 127.0.0.1 against a
// scripted printer: windows, matching order, retries, flushes, cancel, and
// a datagram too long to take.

#include "ScriptedPrinter.h"
#include "KvTestData.h"
#include "TraceCapture.h"
#include "WorkObject.h"

#include <QDateTime>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <sys/stat.h>
#include <thread>

using namespace std::chrono_literals;

namespace {

std::vector<uint32_t> parasOf(const std::vector<PrinterFrame>& frames)
{
    std::vector<uint32_t> paras;
    for (const PrinterFrame& f : frames)
        paras.push_back(f.para);
    return paras;
}

// The flush expected after a request without data. After a request with 8 data bytes the silent
// printer test expects 20 zeros, so the length follows the request's.
const QByteArray kFlush12(12, '\0');

}  // namespace

class Exchange : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The printer's scripts write to the test's locals; its thread is
        // joined first, so that nothing after the test body (whose stack
        // TearDown reuses) is left unordered with those writes.
        printer.reset();
        work.closeIO();
    }

    // Starts the printer and opens the engine's UDP channel to it.
    void startPrinter(ScriptedPrinter::Script script = {}, ScriptedPrinter::RawScript raw = {})
    {
        printer = std::make_unique<ScriptedPrinter>(std::move(script), std::move(raw));
        ASSERT_NE(printer->port(), 0);
        // Each call adds another connection. A test that starts a second printer must disconnect
        // the first, or every message is recorded twice.
        QObject::connect(&work, &WorkObject::onMessage, [this](const QString& m) { messages << m; });
    }

    KvIOPortConfiguration portRecord()
    {
        KvIOPortConfiguration port{};
        port.type = PortNet;
        kvSetField(port.net_ip, QByteArray("127.0.0.1"));
        port.net_port = printer->port();
        kvSetField(port.name, QString::asprintf("127.0.0.1:%d", port.net_port));
        return port;
    }

    KvProtoParameters protoRecord(uint32_t pktcount = 1, uint32_t recvtimeout = 1100,
                                  uint32_t maxretry = 20)
    {
        KvProtoParameters proto{};
        proto.head = 0xFEFF;
        proto.pktcount = pktcount;
        proto.pktsize = 256;
        proto.sendtimeout = 60000;
        proto.recvtimeout = recvtimeout;
        proto.maxretry = maxretry;
        proto.checksum = 1;
        return proto;
    }

    void openPort()
    {
        work.doOpenPort(portRecord(), protoRecord());
        // Message 0 announces the opening and message 1 tells how it went; value() gives an empty
        // string if there is none, so the check fails instead of reading past the end. The list is
        // then cleared, and tests see just the messages of their own operation.
        ASSERT_EQ(messages.value(1), "Open Port Success " + QString(portRecord().name));
        messages.clear();
    }

    // Runs fn while another thread does `interrupt` once the printer has seen
    // `frames` frames; gives how long fn took in ms.
    template <typename Fn, typename Interrupt>
    qint64 interruptedAfter(size_t frames, Interrupt interrupt, Fn fn)
    {
        // The result of the wait is ignored: if the frames do not come within its 10 seconds, the
        // interrupt still happens, and fn is not left waiting without it.
        std::thread other([&] {
            printer->waitForFrames(frames);
            interrupt();
        });
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        fn();
        // Taken before the join, so the figure covers fn alone, including the time until the
        // frames arrived.
        const qint64 took = QDateTime::currentMSecsSinceEpoch() - start;
        other.join();
        return took;
    }

    WorkObject work;
    QStringList messages;
    std::unique_ptr<ScriptedPrinter> printer;
};

TEST_F(Exchange, SendWindowsPipelineAndReportProgress)
{
    // Acknowledged only once a whole window is in, last packet first: a
    // sender that waited per packet, or matched by order, would never finish.
    startPrinter(Scripts::reverseWindows(512, 0x1000 + 1000, [](const PrinterFrame&) { return QByteArray(); }));
    openPort();
    QByteArray image = kvTestPattern(1000);
    EXPECT_TRUE(work.doSendData(0xFF, 0x2E, 0x1000, 1000, reinterpret_cast<uint8_t*>(image.data()),
                                256, 2, 60000, 1100, 20));
    // Progress is told at the start of each window: 0 of 1000, then 512 of 1000 = 51.20%. The end
    // brings the success text, not 100%.
    EXPECT_EQ(messages, (QStringList{"0.00%", "51.20%", "Download Success"}));
    const std::vector<PrinterFrame> frames = printer->frames();
    EXPECT_EQ(parasOf(frames), (std::vector<uint32_t>{0x1000, 0x1100, 0x1200, 0x1300}));
    QByteArray received;
    for (const PrinterFrame& f : frames)
        received += f.data;
    EXPECT_EQ(received, image);
    // Three packets of 256 leave 1000 - 768 = 232 bytes for the last, which is sent short and not
    // padded.
    EXPECT_EQ(frames.back().data.size(), 232);
}

TEST_F(Exchange, ReceiveWindowsJoinInRequestOrderAndCutAtTheEnd)
{
    // Every answer carries 256 bytes, so the last one must be cut: 600 bytes take three requests
    // and keep 88 of the third answer, 1000 take four and keep 232 of the fourth. With windows of
    // 2, the second window starts at 512 of 600 = 85.33%; with 4, all requests fit in one window
    // and only 0.00% is reported.
    const struct {
        const char* name;
        uint32_t pktcount;
        uint32_t length;
        bool reversed;
        std::vector<uint32_t> requests;
        QStringList progress;
    } cases[] = {
        {"600 in windows of 2", 2, 600, false, {0x4000, 0x4100, 0x4200}, {"0.00%", "85.33%", "Read Success"}},
        {"1000 reversed in windows of 4", 4, 1000, true, {0x4000, 0x4100, 0x4200, 0x4300}, {"0.00%", "Read Success"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // In the reversed case the answers arrive from 0x4300 down to 0x4000, so data joined in
        // order of arrival would come out wrong.
        startPrinter(c.reversed ? Scripts::reverseWindows(c.pktcount * 256, 0x4000 + c.length,
                                                          [](const PrinterFrame& f) {
                                                              return Scripts::memory(f.para, 256);
                                                          })
                                : Scripts::serveMemory());
        openPort();
        const QByteArray data = work.doRecvData(0xFF, 0x2C, 0x4000, c.length, c.pktcount, 60000, 1100, 20);
        EXPECT_EQ(data, Scripts::memory(0x4000, c.length));
        EXPECT_EQ(messages, c.progress);
        const std::vector<PrinterFrame> frames = printer->frames();
        EXPECT_EQ(parasOf(frames), c.requests);
        for (const PrinterFrame& f : frames)
            EXPECT_TRUE(f.data.isEmpty());
        work.closeIO();
        messages.clear();
        // The next case calls startPrinter on the same WorkObject, which connects onMessage anew;
        // without this its messages would be counted twice.
        QObject::disconnect(&work, &WorkObject::onMessage, nullptr, nullptr);
    }
}

TEST_F(Exchange, AnswerWithAnotherParameterStaysQueued)
{
    startPrinter([](const PrinterFrame& f, ScriptedPrinter& p) {
        // The request has parameter 0, so this first answer has 1. It matches the command but not
        // the parameter and must not end the exchange, though it arrives before the right one.
        p.reply(f.cmd, f.para + 1, "wrong");
        p.reply(f.cmd, f.para, "right");
    });
    openPort();
    QByteArray out;
    ASSERT_TRUE(work.engine().sendPackageAndRecvResponse(0xFF, 0x20, 0, 8,
                                                reinterpret_cast<const uint8_t*>("DEVICE??"), 60000,
                                                1100, out, 20));
    EXPECT_EQ(out, "right");
    // One package left means the matching answer was taken out of the queue and the other kept;
    // takeResponse then finds it under its own parameter.
    EXPECT_EQ(work.engine().receivedPackageCount(), 1);
    ASSERT_TRUE(work.engine().takeResponse(0x20, 1, out));
    EXPECT_EQ(out, "wrong");
}

TEST_F(Exchange, AReplyBehindAFloodThatFilledTheQueueIsTakenAtOnce)
{
    // The printer buries its answer: a burst of frames that answer nothing,
    // a pause in which the exchange waits on a full queue, then the reply.
    startPrinter([](const PrinterFrame& f, ScriptedPrinter& p) {
        // The command 0x77 answers no request here, and 300 frames are far more than the 64 that
        // the check below lets the queue hold.
        for (int i = 0; i < 300; ++i)
            p.reply(0x77, static_cast<uint32_t>(i));
        std::this_thread::sleep_for(300ms);
        p.reply(f.cmd, f.para, "found");
    });
    openPort();
    QByteArray reply;
    // One attempt with a long time-out: the reply must wake the exchange,
    // not the time-out.
    ASSERT_TRUE(work.engine().sendPackageAndRecvResponse(0xFF, 0x20, 0, 0, nullptr, 60000, 30000, reply, 1));
    EXPECT_EQ(reply, "found");
    EXPECT_LE(work.engine().receivedPackageCount(), 64);
    // Shows that the flood really overflowed the queue; without drops the test would not have
    // tried the case it is named for.
    EXPECT_GT(work.engine().droppedPackageCount(), 0u);
}

TEST_F(Exchange, ShortReadAnswerFailsTheAttemptWhichIsRetried)
{
    std::atomic<int> answered{0};
    startPrinter([&](const PrinterFrame& f, ScriptedPrinter& p) {
        // The && counts only requests for 0x100: the first of them gets 100 bytes, and its repeat
        // gets the full 256.
        const bool firstSecondPiece = f.para == 0x100 && answered++ < 1;
        p.reply(f.cmd, f.para, Scripts::memory(f.para, firstSecondPiece ? 100 : 256));
    });
    openPort();
    const QByteArray data = work.doRecvData(0xFF, 0x2C, 0, 512, 2, 60000, 1100, 20);
    EXPECT_EQ(data, Scripts::memory(0, 512));
    // The retry asks for the whole window again, including the piece at 0 that had arrived in
    // full.
    EXPECT_EQ(parasOf(printer->frames()), (std::vector<uint32_t>{0, 0x100, 0, 0x100}));
    // Datagrams 0 and 1 are the two requests, so index 2 is the flush sent between the failed
    // attempt and the retry.
    EXPECT_EQ(printer->datagrams().at(2), kFlush12);
}

TEST_F(Exchange, EmptyReadAnswersGiveUpAfterAllAttempts)
{
    startPrinter([](const PrinterFrame& f, ScriptedPrinter& p) { p.reply(f.cmd, f.para); });
    openPort();
    const QByteArray data = work.doRecvData(0xFF, 0x2C, 0, 256, 1, 60000, 1100, 3);
    EXPECT_TRUE(data.isEmpty());
    // A read that gives up returns no bytes and adds no message of its own; the progress line is
    // all there is.
    EXPECT_EQ(messages, QStringList{"0.00%"});
    EXPECT_EQ(parasOf(printer->frames()), (std::vector<uint32_t>{0, 0, 0}));
}

TEST_F(Exchange, SilentPrinterGetsEveryAttemptFollowedByAFlush)
{
    startPrinter();
    openPort();
    QByteArray out;
    EXPECT_FALSE(work.engine().sendPackageAndRecvResponse(0xFF, 0x20, 0, 8,
                                                 reinterpret_cast<const uint8_t*>("DEVICE??"),
                                                 60000, 100, out, 3));
    const QByteArray request = makePackage(0xFF, 0x20, 0, "DEVICE??");
    const QByteArray flush(20, '\0');
    // The last attempt is followed by a flush too, although no request comes after it. The
    // datagrams are compared, not the frames, because the flushes are not recorded as frames.
    EXPECT_EQ(printer->datagrams(),
              (std::vector<QByteArray>{request, flush, request, flush, request, flush}));
}

// A cancel or a close from another thread while the worker waits for
// replies ends the wait at once, without a retry, a flush or a pause.
struct Interruption {
    // Becomes the end of the test's name, where gtest takes only letters, digits and underscores.
    const char* name;
    bool closing;  // else a cancel
    bool window;   // a window of two frames, else a single exchange
};

class InterruptedExchange : public Exchange, public ::testing::WithParamInterface<Interruption> {};

TEST_P(InterruptedExchange, EndsTheWaitAtOnceWithoutRetry)
{
    const Interruption& c = GetParam();
    startPrinter();
    openPort();
    QByteArray image = kvTestPattern(512);
    QByteArray out;
    bool ok = true;
    // 512 bytes in packets of 256 make a window of two. The interrupt waits for both, so it lands
    // while the sender is waiting for replies and not between its sends.
    const size_t frames = c.window ? 2 : 1;
    const qint64 took = interruptedAfter(
        frames,
        [&] {
            if (c.closing)
                work.closeIO();
            else
                work.cancel();
        },
        [&] {
            ok = c.window ? work.doSendData(0xFF, 0x2E, 0, 512, reinterpret_cast<uint8_t*>(image.data()), 256, 2,
                                            60000, 60000, 20)
                          : work.engine().sendPackageAndRecvResponse(0xFF, 0x20, 0, 0, nullptr, 60000, 60000, out, 20);
        });
    EXPECT_FALSE(ok);
    // Each time-out is 60000 ms, so a return within 30 seconds cannot come from one running out.
    EXPECT_LT(took, 30000) << "the wait was not woken";
    // Counts datagrams because frames() would not show a flush.
    EXPECT_EQ(printer->datagrams().size(), frames) << "a retry or a flush followed";
    // A cancel ends the operation but leaves the channel open for the next one; a close does not.
    EXPECT_EQ(work.engine().isChannelOpen(), !c.closing);
    if (c.window) {
        EXPECT_EQ(messages, QStringList{"0.00%"});
    }
}

INSTANTIATE_TEST_SUITE_P(CancelAndClose, InterruptedExchange,
                         ::testing::Values(Interruption{"CancelDuringAWindow", false, true},
                                           Interruption{"CancelDuringAnExchange", false, false},
                                           Interruption{"CloseDuringAWindow", true, true},
                                           Interruption{"CloseDuringAnExchange", true, false}),
                         [](const ::testing::TestParamInfo<Interruption>& info) { return info.param.name; });

TEST_F(Exchange, AnOversizedDatagramFromThePrinterIsTracedAndTheReplyBehindItTaken)
{
    // Before every reply, 1100 bytes: more than the channel takes at once.
    startPrinter([](const PrinterFrame& f, ScriptedPrinter& p) {
        p.sendRaw(QByteArray(1100, 'z'));
        p.reply(f.cmd, f.para);
    });
    openPort();
    // Starts after the port is open, so the lines come from the two exchanges below.
    TraceCapture trace(true);
    // One attempt each: a closed channel or a lost reply fails at once.
    QByteArray out;
    EXPECT_TRUE(work.engine().sendPackageAndRecvResponse(0xFF, 0x20, 0, 0, nullptr, 60000, 10000, out, 1))
        << "a single exchange";
    QByteArray image = kvTestPattern(256);
    EXPECT_TRUE(work.doSendData(0xFF, 0x2E, 0, 256, reinterpret_cast<uint8_t*>(image.data()), 256, 1, 60000,
                                10000, 1))
        << "a window";
    EXPECT_TRUE(work.engine().isChannelOpen());
    // One line per exchange: the printer sends its long datagram before each of the two replies.
    EXPECT_EQ(trace.lines().filter(QStringLiteral("recv oversized")).join('\n').toStdString(),
              "recv oversized len=1100\nrecv oversized len=1100");
}

TEST_F(Exchange, IdentificationAndPacketSize)
{
    startPrinter([](const PrinterFrame& f, ScriptedPrinter& p) {
        // The text has 25 characters and the length 27 takes in two zero bytes after it; without
        // the length the array would stop at the first zero. The expected message below has no
        // trace of them.
        if (f.cmd == 0x20 && f.data == "DEVICE??")
            p.reply(f.cmd, f.para, QByteArray("CorvaneSim PaketSize:1024\0\0", 27));
    });
    const KvIOPortConfiguration port = portRecord();
    const QString name = port.name;
    work.doCommunicationTest(port, protoRecord());
    EXPECT_EQ(messages, (QStringList{"Opening Port ... " + name, "Open Port Success " + name,
                                     "Communicating...", "Find Printer CorvaneSim PaketSize:1024"}));
    // The communication test closes the port it opened, so the packet size query needs openPort
    // first.
    EXPECT_FALSE(work.engine().isChannelOpen());
    messages.clear();
    openPort();
    EXPECT_EQ(work.doGetPacketSize(0xFF, 60000, 1100), 1024);
}

TEST_F(Exchange, ALockFolderOthersCouldWriteToFailsTheOperationAtTheOpenBeforeAnythingIsSent)
{
    startPrinter([](const PrinterFrame& f, ScriptedPrinter& p) { p.reply(f.cmd, f.para, "CorvaneSim"); });
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString locks = runtime.path() + "/corvane-locks";
    ASSERT_EQ(::mkdir(QFile::encodeName(locks).constData(), 0700), 0);
    // The mode given to mkdir is narrowed by the umask, whereas chmod sets exactly these bits, so
    // the folder is writable for others whatever umask the test runs under.
    ASSERT_EQ(::chmod(QFile::encodeName(locks).constData(), 0777), 0);
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // qgetenv gives an empty array both for an unset variable and for an empty one; this flag
    // tells them apart, so that the variable can be put back as it was.
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    KvOperationOutcome outcome;
    QObject::connect(&work, &WorkObject::onOutcome, [&](const KvOperationOutcome& o) { outcome = o; });

    const KvIOPortConfiguration port = portRecord();
    work.doCommunicationTest(port, protoRecord());
    // The environment belongs to the whole process, so it is restored before the checks and later
    // tests find it unchanged.
    if (hadRuntime)
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    else
        qunsetenv("XDG_RUNTIME_DIR");

    EXPECT_EQ(outcome.result, KvOutcomeResult::Failed);
    EXPECT_EQ(outcome.stage, KvOutcomeStage::Open);
    EXPECT_EQ(outcome.reason.toStdString(), ("cannot lock the printer: " + locks
                                             + " can be written by other users; chmod 700 " + locks
                                             + " makes it private").toStdString());
    // The failure is the only message: the lock is refused before the usual "Opening Port ..."
    // line appears.
    EXPECT_EQ(messages, QStringList{"Open Port Failed " + QString(port.name)});
    EXPECT_FALSE(work.engine().isChannelOpen());
    EXPECT_TRUE(printer->datagrams().empty());
}

TEST_F(Exchange, StopAtBootEndsOnTheEleventhEchoedA)
{
    // After three "a" the printer answers with eleven, split in two datagrams.
    std::atomic<int> seen{0};
    startPrinter({}, [&](const QByteArray& datagram, ScriptedPrinter& p) {
        // The script for raw datagrams is used because a bare "a" is no complete frame. Equality
        // with 3 makes the answer go out once, however many more "a" follow.
        if (datagram == "a" && ++seen == 3) {
            // 5 + 6 = 11: neither datagram is enough alone, so the count has to carry over from
            // one to the next.
            p.sendRaw("aaaaa");
            p.sendRaw("aaaaaa");
        }
    });
    int finished = 0;
    QObject::connect(&work, &WorkObject::onStopAtBootFinished, [&] { ++finished; });
    work.doStopAtBoot(portRecord(), protoRecord());
    // The first two messages, about opening the port, are skipped.
    EXPECT_EQ(messages.mid(2), (QStringList{"Sending a...", "Stoped at boot"}));
    EXPECT_EQ(finished, 1);
}

TEST_F(Exchange, StopAtBootRunsUntilCancelled)
{
    startPrinter();
    std::thread canceller([&] {
        // Five datagrams without any answer show that the sending goes on by itself before the
        // cancel comes.
        printer->waitForDatagrams(5);
        work.cancel();
    });
    work.doStopAtBoot(portRecord(), protoRecord());
    canceller.join();
    // A cancelled run ends with an empty message where a successful one says "Stoped at boot".
    EXPECT_EQ(messages.mid(2), (QStringList{"Sending a...", QString()}));
    for (const QByteArray& datagram : printer->datagrams())
        EXPECT_EQ(datagram, "a");
}
