// The printer going away in the middle of a transfer: killed and started
// again on its UDP port, its pseudo-terminal closing under the serial and
// USB channels, or a UDP port where nothing listens. Each operation must end
// with its own failure messages within its time-outs (or, for a read that a
// restarted printer can serve, with exact data), close the port before its
// finished signal, and leave the engine ready for the next operation.

#include "SoakEngine.h"
#include "SoakSim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

namespace {

constexpr int kImageSize = 192 * 1024;
constexpr int kMemorySize = 64 * 1024;
constexpr int kSlackMs = 3000;

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

bool isProgressLine(const QString& message)
{
    static const QRegularExpression progress("^\\d{1,3}\\.\\d\\d%$");
    return progress.match(message).hasMatch();
}

// Waits for a progress line of at least `percent`.
bool waitForProgress(SoakEngine& engine, double percent, int limitMs)
{
    return engine.waitForMessage(
        [percent](const QString& m) { return isProgressLine(m) && m.chopped(1).toDouble() >= percent; }, limitMs);
}

// The longest a transfer may go on once every reply stops coming: one
// window's attempts, each waiting out its reply time-out and the pause.
int giveUpLimitMs(const KvProtoParameters& proto)
{
    return int(proto.maxretry * (proto.recvtimeout + 100 + 50)) + kSlackMs;
}

// What a failed transfer may say: the opening lines, then progress only.
void expectOnlyProgressAfterOpening(const SoakOutcome& outcome)
{
    ASSERT_GE(outcome.messages.size(), 2);
    EXPECT_TRUE(outcome.messages.at(1).startsWith("Open Port Success "));
    for (const QString& message : outcome.messages.mid(2))
        EXPECT_TRUE(isProgressLine(message)) << qPrintable(message);
}

class PrinterGoesAway : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        image = kvTestPattern(kImageSize, 1);
        imageFile = writeFile(work, "firmware.bin", image);
        memory = kvTestPattern(kMemorySize, 2);
        memoryFile = writeFile(work, "memory-in.bin", memory);
        ASSERT_FALSE(imageFile.isEmpty());
        ASSERT_FALSE(memoryFile.isEmpty());
    }

    // Slow replies keep a transfer going long enough to be interrupted.
    QStringList printerOptions() const
    {
        return {"--memory", memoryFile, "--delay", "2", "--baud", "115200"};
    }

    // Runs an update to the end and checks the printer got the image intact.
    void expectUpdateWorks(SoakSim& sim, const KvIOPortConfiguration& port, const KvProtoParameters& proto)
    {
        const SoakOutcome outcome = engine.update(port, proto, imageFile, 120000);
        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.last().startsWith("Update Success Used Time ")) << qPrintable(outcome.last());
        EXPECT_TRUE(sim.newestFirmware() == image);
    }

    QTemporaryDir work;
    QByteArray image;
    QString imageFile;
    QByteArray memory;
    QString memoryFile;
    SoakEngine engine;
};

TEST_F(PrinterGoesAway, UdpPrinterKilledMidUpdateFailsWithinItsRetriesThenTheRestartedPrinterTakesTheNextUpdate)
{
    SoakSim sim(SoakSim::Link::Udp, work.path(), printerOptions());
    ASSERT_TRUE(sim.start());
    const KvIOPortConfiguration port = soakUdpPort(sim.udpPort());
    const KvProtoParameters proto = soakProto(1, 256, 300, 4, false);

    engine.startUpdate(port, proto, imageFile);
    ASSERT_TRUE(waitForProgress(engine, 10, 60000));
    sim.kill();
    QElapsedTimer sinceKill;
    sinceKill.start();
    const SoakOutcome outcome = engine.finish(giveUpLimitMs(proto) + 60000);

    ASSERT_TRUE(outcome.finished);
    EXPECT_LE(sinceKill.elapsed(), giveUpLimitMs(proto));
    EXPECT_TRUE(outcome.portClosedAtFinish);
    expectOnlyProgressAfterOpening(outcome);
    EXPECT_FALSE(engine.work().engine().isChannelOpen());

    // Back on the same port: the next operation works.
    ASSERT_TRUE(sim.start());
    expectUpdateWorks(sim, port, proto);
}

TEST_F(PrinterGoesAway, UdpPrinterRestartedMidReadEndsWithExactBytesOrACleanFailure)
{
    SoakSim sim(SoakSim::Link::Udp, work.path(), printerOptions() + QStringList{"--memory-size", "65536"});
    ASSERT_TRUE(sim.start());
    const KvIOPortConfiguration port = soakUdpPort(sim.udpPort());
    const KvProtoParameters proto = soakProto(1, 256, 300, 4, false);
    const KvReadFlashParameters read{0x2C, 0, uint32_t(kMemorySize)};

    // The printer comes back with the same memory, so whatever the read
    // returns must be exact, whether it completes or not.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        engine.startReadFlash(port, proto, read);
        ASSERT_TRUE(waitForProgress(engine, 5 + 30 * round, 60000));
        sim.kill();
        ASSERT_TRUE(sim.start());
        const SoakOutcome outcome = engine.finish(60000);

        ASSERT_TRUE(outcome.finished);
        EXPECT_TRUE(outcome.portClosedAtFinish);
        EXPECT_TRUE(memory.startsWith(outcome.readData)) << "the read returned bytes the printer does not hold";
        EXPECT_EQ(outcome.readResult, outcome.readData == memory);
        EXPECT_EQ(outcome.last().startsWith("Read Success Used Time "), outcome.readResult);
    }
}

struct UnreachableCase {
    const char* operation;
    const char* lastMessage;  // "progress": a progress line; "opened": the Open Port Success line
};

class UnreachableUdpPort : public PrinterGoesAway, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(UnreachableUdpPort, FailsWithItsOwnMessagesWithinItsRetriesAndClosesThePort)
{
    // A port where a printer was a moment ago: the datagrams come back as
    // "port unreachable".
    SoakSim sim(SoakSim::Link::Udp, work.path(), printerOptions());
    ASSERT_TRUE(sim.start());
    const KvIOPortConfiguration port = soakUdpPort(sim.udpPort());
    ASSERT_TRUE(sim.stop());
    const KvProtoParameters proto = soakProto(1, 256, 200, 3, false);
    const QString operation = GetParam().operation;

    SoakOutcome outcome;
    if (operation == "test")
        outcome = engine.communicationTest(port, proto, 30000);
    else if (operation == "read")
        outcome = engine.readFlash(port, proto, {0x2C, 0, 1000}, 30000);
    else if (operation == "update")
        outcome = engine.update(port, proto, imageFile, 30000);
    else
        outcome = engine.fonts(port, proto, {{0x2D, 0x1000, imageFile}}, 30000);

    ASSERT_TRUE(outcome.finished);
    EXPECT_LE(outcome.elapsedMs, giveUpLimitMs(proto));
    EXPECT_TRUE(outcome.portClosedAtFinish);
    const QString opened = "Open Port Success " + QString::fromLocal8Bit(port.name);
    EXPECT_EQ(outcome.messages.value(1), opened);
    const QString last = GetParam().lastMessage;
    if (last == "progress")
        EXPECT_TRUE(isProgressLine(outcome.last())) << qPrintable(outcome.last());
    else if (last == "opened")
        EXPECT_EQ(outcome.last(), opened);
    else
        EXPECT_EQ(outcome.last(), last);
    EXPECT_FALSE(outcome.readResult);
    EXPECT_TRUE(outcome.readData.isEmpty());
}

// An update whose start request goes unanswered says nothing more.
INSTANTIATE_TEST_SUITE_P(Operations, UnreachableUdpPort,
                         ::testing::Values(UnreachableCase{"test", "Communication Failed"},
                                           UnreachableCase{"read", "progress"},
                                           UnreachableCase{"update", "opened"},
                                           UnreachableCase{"fonts", "progress"}),
                         [](const ::testing::TestParamInfo<UnreachableCase>& info) {
                             return std::string(info.param.operation);
                         });

struct HangUpCase {
    const char* name;
    bool usb;
    bool read;  // a flash read instead of an update
};

class PseudoTerminalClosing : public PrinterGoesAway, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(PseudoTerminalClosing, MidTransferEndsPromptlyWithTheChannelClosedThenTheNextOperationWorks)
{
    SoakSim sim(SoakSim::Link::Pty, work.path(), printerOptions() + QStringList{"--checksum"});
    ASSERT_TRUE(sim.start());
    const KvIOPortConfiguration port =
        GetParam().usb ? soakUsbPort(sim.linkPath()) : soakComPort(sim.linkPath(), 115200);
    // Long reply time-outs: an end within a second can only come from the
    // channel noticing the hang-up, not from the retries running out.
    const KvProtoParameters proto = soakProto(1, 256, 5000, 5, true);

    if (GetParam().read)
        engine.startReadFlash(port, proto, {0x2C, 0, uint32_t(kMemorySize)});
    else
        engine.startUpdate(port, proto, imageFile);
    ASSERT_TRUE(waitForProgress(engine, 10, 60000));
    sim.kill();
    QElapsedTimer sinceHangUp;
    sinceHangUp.start();
    const SoakOutcome outcome = engine.finish(giveUpLimitMs(proto));

    ASSERT_TRUE(outcome.finished);
    EXPECT_LT(sinceHangUp.elapsed(), 1000);
    EXPECT_TRUE(outcome.portClosedAtFinish);
    expectOnlyProgressAfterOpening(outcome);
    EXPECT_FALSE(outcome.readResult);
    EXPECT_TRUE(memory.startsWith(outcome.readData));
    EXPECT_FALSE(engine.work().engine().isChannelOpen());

    ASSERT_TRUE(sim.start());  // a new line behind the same path
    expectUpdateWorks(sim, port, proto);
}

INSTANTIATE_TEST_SUITE_P(Channels, PseudoTerminalClosing,
                         ::testing::Values(HangUpCase{"SerialUpdate", false, false}, HangUpCase{"UsbUpdate", true, false},
                                           HangUpCase{"SerialRead", false, true}),
                         [](const ::testing::TestParamInfo<HangUpCase>& info) { return std::string(info.param.name); });

}  // namespace

class PrinterRestartsMidUpdate : public PrinterGoesAway, public ::testing::WithParamInterface<SoakSim::Link> {};

// A printer that restarts within the retry budget has lost the update it was
// taking: it refuses the rest of the image, and the update fails instead of
// reporting success for an image with a hole in front.
TEST_P(PrinterRestartsMidUpdate, FailsWithoutASuccessLineThenTheNextUpdateWorks)
{
    const bool serial = GetParam() == SoakSim::Link::Pty;
    SoakSim sim(GetParam(), work.path(), printerOptions() + (serial ? QStringList{"--checksum"} : QStringList{}));
    ASSERT_TRUE(sim.start());
    const KvIOPortConfiguration port = serial ? soakComPort(sim.linkPath(), 115200) : soakUdpPort(sim.udpPort());
    const KvProtoParameters proto = soakProto(1, 256, 300, 5, serial);

    engine.startUpdate(port, proto, imageFile);
    ASSERT_TRUE(waitForProgress(engine, 10, 60000));
    sim.restart();
    const SoakOutcome outcome = engine.finish(giveUpLimitMs(proto) + 60000);

    ASSERT_TRUE(outcome.finished);
    EXPECT_FALSE(outcome.anyStartsWith("Update Success"));
    ASSERT_EQ(outcome.outcomes.size(), 1);
    EXPECT_EQ(outcome.outcomes.first().result, KvOutcomeResult::Failed);
    EXPECT_EQ(outcome.outcomes.first().stage, KvOutcomeStage::Transfer);
    EXPECT_EQ(outcome.outcomes.first().reason, "no valid reply after 5 attempts");
    EXPECT_GE(sim.countLogLines("without a start request"), 1) << "the restart came after the transfer";
    EXPECT_EQ(sim.newestFirmware(), QByteArray()) << "the restarted printer kept a partial image";

    expectUpdateWorks(sim, port, proto);
}

INSTANTIATE_TEST_SUITE_P(Links, PrinterRestartsMidUpdate, ::testing::Values(SoakSim::Link::Udp, SoakSim::Link::Pty),
                         [](const ::testing::TestParamInfo<SoakSim::Link>& info) {
                             return std::string(info.param == SoakSim::Link::Udp ? "Udp" : "SerialLine");
                         });
