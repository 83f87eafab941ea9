// Whole operations over a serial line: corvane-cli against the simulated
// printer on a pseudo-terminal, both real processes. The simulator keeps
// its own line rate and turns bytes sent at another rate into garbage, so
// a rate switch made at the wrong moment shows in its log.

#include "KvCallbackRecorder.h"
#include "KvCliRun.h"
#include "KvPlatformIO.h"
#include "KvTestData.h"
#include "KvTestQt.h"
#include "SerialSim.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>


namespace {

QStringList comArgs(const SerialSim& sim, int startBaud, int updateBaud, const QStringList& more)
{
    // Port and rates come first and the command last: 9600, 115200 and {"test"} give --com <link>
    // --start-baud 9600 --update-baud 115200 test.
    return QStringList{"--com", sim.linkPath(), "--start-baud", QString::number(startBaud), "--update-baud",
                       QString::number(updateBaud)}
        + more;
}

// Index of the first log line at or after from that contains text; -1 if none.
int lineWith(const QStringList& log, const QString& text, int from = 0)
{
    for (int i = from; i < log.size(); ++i)
        if (log.at(i).contains(text))
            return i;
    return -1;
}

enum class Operation { Read, Update, Fonts };

struct TransferCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // or underscores.
    const char* name;
    Operation operation;
    int startBaud;
    // Equal to startBaud in some cases, and then no rate request at all is expected.
    int updateBaud;
};

// What went over the wire, checked against what the operation should have
// moved; returns the payload as the printer saw it.
class Transfer {
public:
    // Keeps references only, so the simulator and the case have to outlive this object.
    Transfer(SerialSim& sim, const TransferCase& c) : sim(sim), c(c) {}

    KvCliResult run()
    {
        switch (c.operation) {
        case Operation::Read:
            // Asks for the first 5000 of the 8192 bytes that the simulator's memory is loaded
            // with, so the read stops inside the memory.
            return kvRunCli(comArgs(sim, c.startBaud, c.updateBaud, {"read", "0", "5000", "-o", sim.filePath("out.bin")}));
        case Operation::Update:
            return kvRunCli(comArgs(sim, c.startBaud, c.updateBaud, {"update", kvWriteFile(sim.directory(), "image.bin", image())}));
        case Operation::Fonts:
            // The number in parentheses in a font's file name is its hexadecimal address:
            // "(1000)first.bin" is expected at 0x1000 of the printer's memory.
            return kvRunCli(comArgs(sim, c.startBaud, c.updateBaud,
                                  {"fonts", kvWriteFile(sim.directory(), "(1000)first.bin", fontA()),
                                   kvWriteFile(sim.directory(), "(1800)second.bin", fontB())}));
        }
        // The switch returns for each operation; this line only gives the function a value on the
        // remaining path.
        return {};
    }

    void expectPayloadArrived()
    {
        switch (c.operation) {
        case Operation::Read:
            EXPECT_EQ(kvReadFile(sim.filePath("out.bin")), memory().left(5000));
            break;
        case Operation::Update:
            // The dumps are numbered by update, and this simulator has seen just one.
            EXPECT_EQ(kvReadFile(sim.dumpDir() + "/firmware-1.bin"), image());
            break;
        case Operation::Fonts: {
            // The simulator is gone after this call, so anything that needs a living printer has
            // to happen before; its log is still read afterwards.
            sim.stop();  // writes the memory dump
            const QByteArray written = kvReadFile(sim.dumpDir() + "/memory.bin");
            // The fonts do not overlap: 700 bytes from 0x1000 end at 0x12BC, below 0x1800, and
            // 1300 bytes from there end at 0x1D14, inside the 0x2000 bytes of memory.
            EXPECT_EQ(written.mid(0x1000, fontA().size()), fontA());
            EXPECT_EQ(written.mid(0x1800, fontB().size()), fontB());
            break;
        }
        }
    }

    // An update ends with a restart that puts the printer back at its power-on rate, so no request
    // to return is expected after it.
    bool switchesBack() const { return c.operation != Operation::Update; }

    // Static and public, because a test needs these bytes to load the simulator before it can
    // build a Transfer on it.
    static QByteArray memory() { return kvTestPattern(8192, 1); }

private:
    static QByteArray image() { return kvTestPattern(5000, 2); }
    static QByteArray fontA() { return kvTestPattern(700, 3); }
    static QByteArray fontB() { return kvTestPattern(1300, 4); }

    SerialSim& sim;
    const TransferCase& c;
};

class SerialTransfer : public testing::TestWithParam<TransferCase> {};

} // namespace

TEST(SerialLine, TestIdentifiesThePrinterWithoutARateChange)
{
    SerialSim sim(9600);
    ASSERT_TRUE(sim.isReady());
    // An update rate other than the start rate is given on purpose: the identification has to
    // ignore it.
    const KvCliResult r = kvRunCli(comArgs(sim, 9600, 115200, {"test"}));
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.err.contains("Find Printer CorvaneSim")) << r.err.constData();
    // 0x002B is the command that asks for another line rate; the log must show none.
    EXPECT_EQ(lineWith(sim.log(), "0x002B"), -1);
}

TEST_P(SerialTransfer, MovesThePayloadAndSwitchesRatesAtTheRightMoments)
{
    const TransferCase& c = GetParam();
    SerialSim sim(c.startBaud, {"--pace"}, Transfer::memory());
    ASSERT_TRUE(sim.isReady());
    Transfer transfer(sim, c);
    const KvCliResult r = transfer.run();
    // Stops here if the process did not end by itself, since its exit code would mean nothing
    // then.
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    // For fonts this also stops the simulator, so the log fetched next is complete.
    transfer.expectPayloadArrived();

    const QStringList log = sim.log();
    // A garbage line means that one side sent at a rate the other was not using, that is, a switch
    // came too early or too late.
    EXPECT_EQ(lineWith(log, "line-garbage"), -1) << log.filter("line-garbage").join('\n').toStdString();
    // The log shows the requested rate as eight hexadecimal digits: 115200 is 0x0001C200 and 9600
    // is 0x00002580.
    const QString up = QString::asprintf("recv 0x002B 0x%08X", c.updateBaud);
    const QString back = QString::asprintf("recv 0x002B 0x%08X", c.startBaud);
    // With equal rates neither the printer nor the local port may be asked to change, and the
    // order checks below have nothing to look at.
    if (c.startBaud == c.updateBaud) {
        EXPECT_EQ(lineWith(log, "0x002B"), -1);
        EXPECT_FALSE(r.err.contains("Set Local Baudrate"));
        return;
    }
    // The printer hears the request at the old rate, answers, then switches.
    const int request = lineWith(log, up);
    ASSERT_GE(request, 0);
    // The search starts at the request, so an earlier line with the same rate cannot count. A
    // missing line gives -1 and fails the comparison as well.
    EXPECT_GT(lineWith(log, QString("line-rate %1").arg(c.updateBaud), request), request);
    EXPECT_TRUE(r.err.contains(QString("Set Local Baudrate To %1 Success").arg(c.updateBaud).toLatin1()));
    // Looks for the request to return only after the request to go up, which fixes the order of
    // the two.
    const int returned = lineWith(log, back, request);
    if (transfer.switchesBack()) {
        ASSERT_GT(returned, request);
        EXPECT_GT(lineWith(log, QString("line-rate %1").arg(c.startBaud), returned), returned);
        EXPECT_TRUE(r.err.contains(QString("Set Local Baudrate To %1 Success").arg(c.startBaud).toLatin1()));
    } else {
        EXPECT_EQ(returned, -1);
        // Starts one line later, so the first request does not find itself: after an update no
        // rate request of any value may follow.
        EXPECT_EQ(lineWith(log, "recv 0x002B", request + 1), -1);
    }
}

// Each operation runs once with a switch and once without. The fonts case goes to 250000, a rate
// without a termios constant, so custom rates are covered end to end.
INSTANTIATE_TEST_SUITE_P(
    Operations, SerialTransfer,
    testing::Values(TransferCase{"ReadSwitching", Operation::Read, 9600, 115200},
                    TransferCase{"ReadEqualRates", Operation::Read, 115200, 115200},
                    TransferCase{"UpdateSwitching", Operation::Update, 9600, 115200},
                    TransferCase{"UpdateEqualRates", Operation::Update, 57600, 57600},
                    TransferCase{"FontsSwitching", Operation::Fonts, 19200, 250000},
                    TransferCase{"FontsEqualRates", Operation::Fonts, 9600, 9600}),
    [](const testing::TestParamInfo<TransferCase>& info) { return std::string(info.param.name); });

// The engine leaves the rate up after an update: the printer restarts once
// it has answered the finish request and is back at its power-on rate, so
// the next operation at the start rate finds it, with no new simulator.
TEST(SerialLine, AfterAnUpdateThePrinterIsBackAtItsPowerOnRate)
{
    SerialSim sim(9600);
    ASSERT_TRUE(sim.isReady());
    const QByteArray image = kvTestPattern(3000, 5);
    const QString imagePath = kvWriteFile(sim.directory(), "image.bin", image);
    // The second round shows that the printer can be updated again after its own restart; its
    // image is expected as firmware-2.bin.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        const KvCliResult update = kvRunCli(comArgs(sim, 9600, 115200, {"update", imagePath}));
        ASSERT_EQ(update.exitCode, 0) << update.err.constData();
        EXPECT_EQ(kvReadFile(sim.dumpDir() + QString("/firmware-%1.bin").arg(round)), image);
        // Run straight after the update and at the start rate, so it may meet a printer that is
        // still restarting; the retries allow for that.
        const KvCliResult test = kvRunCli(comArgs(sim, 9600, 115200, {"--retries", "3", "test"}));
        EXPECT_EQ(test.exitCode, 0) << test.err.constData();
        EXPECT_TRUE(test.err.contains("Find Printer CorvaneSim")) << test.err.constData();
    }
    // Covers both rounds at once: no byte may have been sent at a wrong rate, not even around the
    // restarts.
    EXPECT_EQ(lineWith(sim.log(), "line-garbage"), -1) << sim.log().filter("line-garbage").join('\n').toStdString();
}

TEST(SerialLine, APowerCycleBringsTheLineBackToItsPowerOnRate)
{
    SerialSim sim(9600, {"--pace"});
    ASSERT_TRUE(sim.isReady());
    // An update cancelled mid-transfer leaves the printer at the update's rate.
    const QString imagePath = kvWriteFile(sim.directory(), "image.bin", kvTestPattern(200000, 6));
    // At 115200 baud and ten bits a byte, 200000 bytes take about 17 seconds, which leaves time to
    // interrupt in the middle.
    KvCliProcess update(comArgs(sim, 9600, 115200, {"update", imagePath}));
    // Waits for a command of the transfer itself, so the interrupt comes after the rate went up
    // and not before.
    ASSERT_TRUE(sim.waitForLog("recv 0x002E"));
    update.interrupt();
    ASSERT_TRUE(update.finish(30000).finished);
    const QStringList ratesBefore = sim.log().filter("line-rate");
    ASSERT_FALSE(ratesBefore.isEmpty());
    // The starting point of the test: unless the printer is left at the raised rate, a power cycle
    // would have nothing to bring back.
    ASSERT_TRUE(ratesBefore.last().endsWith("line-rate 115200")) << ratesBefore.last().toStdString();

    sim.powerCycle();
    ASSERT_TRUE(sim.waitForLog("line-rate 9600"));
    const KvCliResult test = kvRunCli(comArgs(sim, 9600, 115200, {"--retries", "3", "test"}));
    EXPECT_EQ(test.exitCode, 0) << test.err.constData();
    EXPECT_TRUE(test.err.contains("Find Printer CorvaneSim")) << test.err.constData();
}

TEST(SerialLine, CorruptedRepliesAreDroppedAndTheRetryCompletesTheRead)
{
    // The fixed seed makes the same replies be damaged in each run. Another seed or share may
    // damage none, which the check on the log would catch.
    SerialSim sim(115200, {"--corrupt", "0.3", "--seed", "5"}, Transfer::memory());
    ASSERT_TRUE(sim.isReady());
    const KvCliResult r = kvRunCli(comArgs(sim, 115200, 115200,
                                       {"read", "0x100", "2048", "-o", sim.filePath("out.bin")}));
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    const QStringList log = sim.log();
    EXPECT_GE(log.filter("corrupt@").size(), 1) << "the seed must damage at least one reply";
    // The 2048 bytes start at 0x100, so the same window of the loaded memory is compared. A
    // damaged reply let through would show up here.
    EXPECT_EQ(kvReadFile(sim.filePath("out.bin")), Transfer::memory().mid(0x100, 2048));
    // Every piece was asked for again after its damaged answer.
    EXPECT_GT(log.filter("recv 0x002C").size(), 8);
}

TEST(SerialLine, UsbChannelGetsAPieceInChunksOfAtMost64Bytes)
{
    SerialSim sim(9600);
    ASSERT_TRUE(sim.isReady());
    KvPlatformUsbIO usb;
    KvCallbackRecorder recorder;
    recorder.attachTo(usb);
    ASSERT_TRUE(usb.open(sim.linkPath().toLocal8Bit().constData()));
    // Read piece request: cmd 0x2C, address 0, no data.
    const uint8_t request[] = {0x03, 0xFF, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0xD0, 0x00};
    ASSERT_EQ(usb.write(request, sizeof request, 1000), static_cast<int>(sizeof request));
    // The answer is 12 bytes around 256 bytes of data, 268 in all. At no more than 64 a chunk that
    // makes at least 5 chunks, as checked below.
    ASSERT_TRUE(recorder.receiveBytes(usb, 12 + 256));
    for (int size : recorder.chunkSizes())
        EXPECT_LE(size, 64);
    EXPECT_GE(recorder.chunkSizes().size(), 5u);
    // The port is exclusive, so it has to be given back before the command-line tool can open the
    // same path.
    usb.close();

    const KvCliResult r = kvRunCli({"--usb", sim.linkPath(), "test"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    EXPECT_TRUE(r.err.contains("Find Printer CorvaneSim")) << r.err.constData();
}

TEST(SerialLine, PortHeldByAnotherCorvaneCannotBeOpened)
{
    SerialSim sim(9600, {"--pace"});
    ASSERT_TRUE(sim.isReady());
    KvCliProcess first(comArgs(sim, 9600, 9600, {"read", "0", "60000", "-o", sim.filePath("out.bin")}));
    // The first process talks to the printer only once it has the port open. Starting the second
    // any earlier could let it win the port.
    ASSERT_TRUE(sim.waitForLog("recv 0x002C"));

    const KvCliResult second = kvRunCli(comArgs(sim, 9600, 9600, {"test"}));
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(second.err.contains("Open Port Failed")) << second.err.constData();

    first.interrupt();  // cancels like the window's Cancel
    const KvCliResult cancelled = first.finish(30000);
    ASSERT_TRUE(cancelled.finished);
    EXPECT_EQ(cancelled.exitCode, 1);
    // Shows that the cancelled process gave back the port and left the printer able to answer.
    const KvCliResult afterwards = kvRunCli(comArgs(sim, 9600, 9600, {"test"}));
    EXPECT_EQ(afterwards.exitCode, 0) << afterwards.err.constData();
}

TEST(SerialLine, HangUpMidTransferEndsTheOperationWithoutHanging)
{
    SerialSim sim(9600, {"--pace"});
    ASSERT_TRUE(sim.isReady());
    KvCliProcess cli(comArgs(sim, 9600, 9600, {"read", "0", "60000", "-o", sim.filePath("out.bin")}));
    ASSERT_TRUE(sim.waitForLog("recv 0x002C"));
    // The simulator goes away during the read, so the tool's end of the line hangs up while it
    // still expects data.
    sim.kill();
    // A generous bound only guards against a hang; the read would need a
    // minute at this rate.
    const KvCliResult r = cli.finish(30000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    const QByteArray messages = r.err;
    EXPECT_FALSE(messages.contains("Read Success")) << messages.constData();
    // The error number is left out of the expected text: what matters is that the failed read was
    // reported and not taken for success.
    EXPECT_TRUE(messages.contains("Read failed on error")) << messages.constData();
}

TEST(SerialLine, ChannelDiagnosticsOfAHangUpStayOffStandardOutput)
{
    // The hang-up makes the channel print its read failure; the JSON stream
    // on standard output must stay whole.
    SerialSim sim(9600, {"--pace"});
    ASSERT_TRUE(sim.isReady());
    // No output file is named here, and --json turns standard output into one object per line, the
    // stream checked below.
    KvCliProcess cli(comArgs(sim, 9600, 9600, {"--json", "read", "0", "60000"}));
    ASSERT_TRUE(sim.waitForLog("recv 0x002C"));
    sim.kill();
    const KvCliResult r = cli.finish(30000);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 1);
    const QByteArray out = r.out;
    const QByteArray err = r.err;
    EXPECT_TRUE(err.contains("Read failed on error ")) << err.constData();
    // The same text is looked for in both streams, so a diagnostic printed to the wrong one fails
    // the test.
    EXPECT_FALSE(out.contains("Read failed")) << out.constData();
    // Keeps the object parsed last, so that after the loop the end of the stream can be checked.
    QJsonObject last;
    for (const QByteArray& line : out.split('\n')) {
        // The split leaves an empty piece behind the final newline, which is no JSON.
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        // Each line has to parse by itself; a diagnostic mixed into the stream would break one.
        ASSERT_TRUE(document.isObject()) << line.constData();
        last = document.object();
    }
    EXPECT_EQ(last.value("type").toString(), "result");
    // The default of true makes a result without the success field fail as well, instead of
    // passing for a reported failure.
    EXPECT_FALSE(last.value("success").toBool(true));
}

TEST(SerialLine, CliListsThePorts)
{
    const KvCliResult r = kvRunCli({"ports"});
    EXPECT_EQ(r.exitCode, 0) << r.err.constData();
    for (const QByteArray& line : r.out.split('\n')) {
        // A machine without ports prints no lines and passes; only the form of the listed ones is
        // checked.
        if (!line.isEmpty()) {
            EXPECT_TRUE(line.startsWith("com ") || line.startsWith("usb ")) << line.constData();
        }
    }
}

int main(int argc, char** argv)
{
    // Created first and kept until the tests have run, so Qt code in them finds an application
    // object. InitGoogleTest then takes its own flags out of the arguments.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
