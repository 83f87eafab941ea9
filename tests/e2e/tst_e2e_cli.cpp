// corvane-cli against corvane-printer-sim over loopback UDP: what each
// command prints, and what reached the printer, byte for byte.

#include "KvE2eSupport.h"
#include "KvHexDump.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Fast failure paths: a few short attempts instead of 20 x 1100 ms.
const QStringList kQuickRetries = {"--retries", "3", "--reply-timeout", "100"};

// The address goes in front of whatever the caller gives, so a call such as {"--log", log, "test"}
// becomes --net ADDRESS --log LOG test. Options that belong before the command can therefore
// simply lead the caller's list, with the command after them.
QStringList cliArgs(const KvE2eSim& sim, const QStringList& more)
{
    return QStringList{"--net", sim.address()} + more;
}

// Frames compare as hexadecimal text, which reads well in a failure.
std::string hex(const QByteArray& bytes)
{
    // Upper case matters here: the expected frames in the tests are written with capital digits,
    // and the comparison is one of plain text.
    return bytes.toHex().toUpper().toStdString();
}

// Each comparison adds 0 or 1, so an empty log or an unknown kind gives 0.
int countKind(const QList<KvSimLogLine>& lines, const QString& kind)
{
    int n = 0;
    for (const KvSimLogLine& line : lines)
        n += line.kind == kind;
    return n;
}

}  // namespace

// ---------------------------------------------------------------- version

TEST(Programs, EachNamesItsVersion)
{
    const QString window = kvTestWindow();
    // Stop here if no window program is known; otherwise the loop would try to start a process
    // with an empty name.
    ASSERT_FALSE(window.isEmpty());
    const struct {
        QString program;
        QByteArray name;
    } programs[] = {
        {kvTestCli(), "corvane-cli"},
        {kvTestSim(), "corvane-printer-sim"},
        {window, "corvane"},
    };
    // QProcess is used directly rather than kvRunCli because the three programs differ.
    // waitForFinished takes milliseconds and also returns false when the program could not be
    // started, so a wrong path ends the test here with the program's name.
    for (const auto& p : programs) {
        QProcess process;
        process.start(p.program, {"--version"});
        ASSERT_TRUE(process.waitForFinished(30000)) << p.name.constData();
        EXPECT_EQ(process.exitCode(), 0) << p.name.constData();
        // The comparison covers the whole output, line feed included, so a banner or a second line
        // would fail it. CORVANE_VERSION has to be a string literal, since it is joined with its
        // neighbours at compile time.
        EXPECT_EQ(process.readAllStandardOutput(), p.name + " " CORVANE_VERSION "\n");
    }
    // The usage lists what a script may need.
    const KvCliResult help = kvRunCli({"--help"}, 30000);
    ASSERT_TRUE(help.finished);
    const QByteArray usage = help.out;
    // The spaces around "  --  " make it match the entry for the bare double dash; without them
    // any long option in the usage would satisfy it.
    for (const char* entry : {"--help, -h", "--version", "  --  ", "not for search and ports"})
        EXPECT_TRUE(usage.contains(entry)) << entry;
}

// ---------------------------------------------------------------- --log

namespace {

QList<QJsonObject> logLines(const QString& path)
{
    return kvJsonLines(kvReadFile(path));
}

}  // namespace

// Three runs share one log path, and each must add one line without losing the earlier ones. The
// folder "records" is not created by the test, so the program has to make it before the first
// record can be written.
TEST(CliLog, EachOperationAppendsItsRecord)
{
    QTemporaryDir dir;
    // SHA-256 of "abc", the standard's own example.
    const QString image = kvWriteFile(dir.path(), "fw.bin", "abc");
    const QString log = dir.filePath("records/operations.log");
    KvE2eSim sim({"--id", "Model 7"});
    ASSERT_TRUE(sim.isRunning());
    EXPECT_EQ(kvRunCli(cliArgs(sim, {"--log", log, "test"})).exitCode, 0);
    EXPECT_EQ(kvRunCli(cliArgs(sim, {"--log", log, "update", image})).exitCode, 0);
    // The update fails because the firmware file does not exist, yet it must still leave a record.
    // That is the third line checked below, with stage "file".
    EXPECT_EQ(kvRunCli(cliArgs(sim, {"--log", log, "update", dir.filePath("missing.bin")})).exitCode, 1);
    ASSERT_TRUE(sim.stop());

    const QList<QJsonObject> lines = logLines(log);
    // Everything below indexes the list, so a wrong count must end the test before lines[2] is
    // touched.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].value("operation").toString(), "test");
    EXPECT_EQ(lines[0].value("printer").toString(), "Model 7");
    EXPECT_EQ(lines[0].value("port").toString(), sim.address());
    EXPECT_EQ(lines[0].value("result").toString(), "succeeded");
    EXPECT_TRUE(QDateTime::fromString(lines[0].value("time").toString(), Qt::ISODateWithMs).isValid());

    EXPECT_EQ(lines[1].value("operation").toString(), "update");
    EXPECT_EQ(lines[1].value("result").toString(), "succeeded");
    const QJsonArray files = lines[1].value("files").toArray();
    ASSERT_EQ(files.size(), 1);
    // The record names the file by the same full path that was given on the command line, not by
    // "fw.bin" alone.
    EXPECT_EQ(files[0].toObject().value("name").toString(), image);
    EXPECT_EQ(files[0].toObject().value("sha256").toString(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    EXPECT_EQ(lines[2].value("result").toString(), "failed");
    EXPECT_EQ(lines[2].value("stage").toString(), "file");
    EXPECT_TRUE(lines[2].value("reason").toString().contains("no such file"));
}

TEST(CliLog, ALogThatCannotBeWrittenIsSaidAndStopsNothing)
{
    // The log only accompanies the operation: with an unusable log path the identify still runs
    // and the exit status stays 0, while a message names the path.
    QTemporaryDir dir;
    KvE2eSim sim;
    ASSERT_TRUE(sim.isRunning());
    // A folder where the file should be.
    const KvCliResult result = kvRunCli(cliArgs(sim, {"--log", dir.path(), "test"}));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.messages.join('\n').contains("operation log not written: " + dir.path()))
        << result.messages.join('\n').toStdString();
}

// ---------------------------------------------------------------- test

TEST(CliTest, IdentifiesThePrinterWithTheExactIdentifyFrame)
{
    struct Case {
        const char* head;
        const char* frame;
    };
    // The two expected frames differ in two bytes only: the head itself, FF or AF, and a later
    // byte, D4 or 84. Both fall by 0x50, so changing the head without that later byte would not
    // match.
    const Case cases[] = {
        {"FF", "03FF2000000000000800D4184445564943453F3F"},
        {"AF", "03AF2000000000000800841844455649" "43453F3F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        // The simulator is told a packet size here because the final message shows it as
        // "PaketSize:1024". A simulator given only an identification leads to a shorter message,
        // as the JSON tests expect.
        KvE2eSim sim({"--id", "Model 7", "--packet-size", "1024"});
        ASSERT_TRUE(sim.isRunning());
        const KvCliResult result = kvRunCli(cliArgs(sim, {"--head", c.head, "test"}));
        ASSERT_TRUE(sim.stop());
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.messages.last(), "Find Printer Model 7 PaketSize:1024");
        const QList<KvSimLogLine> frames = sim.framesReceived();
        // Exactly one frame: a printer that answers at once must not be asked again.
        ASSERT_EQ(frames.size(), 1);
        EXPECT_EQ(hex(frames.first().bytes), c.frame);
    }
}

TEST(CliTest, SilentPrinterGivesCommunicationFailedAfterEveryAttempt)
{
    KvE2eSim sim({"--silent"});
    ASSERT_TRUE(sim.isRunning());
    // With kQuickRetries the program gives up after 3 waits of 100 ms, and the 3 comes back in the
    // text of the last message.
    const KvCliResult result = kvRunCli(cliArgs(sim, kQuickRetries + QStringList{"test"}));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_GE(result.messages.size(), 2);
    EXPECT_EQ(result.messages.at(result.messages.size() - 2), "Communication Failed");
    EXPECT_EQ(result.messages.last(), "Communication Test Failed: no valid reply after 3 attempts");
    // Three identify requests, each followed by a flush of 12 + 8 zero bytes.
    QStringList wire;
    // The whole log is walked instead of framesReceived(), because the flushes are raw bytes and
    // show up only as "recv-raw" entries. Putting both kinds into one list also checks that they
    // alternate.
    for (const KvSimLogLine& line : sim.log())
        if (line.kind == "recv")
            wire << QString("frame 0x%1").arg(line.cmd, 0, 16);
        else if (line.kind == "recv-raw")
            wire << QString("raw %1 %2").arg(line.rawCount).arg(QString(line.bytes.left(1).toHex()));
    // The two kinds of 20 are not the same number: "frame 0x20" is the command code in
    // hexadecimal, while "raw 20 00" is a decimal count of 20 bytes followed by the first byte in
    // hexadecimal.
    EXPECT_EQ(wire, QStringList({"frame 0x20", "raw 20 00", "frame 0x20", "raw 20 00", "frame 0x20", "raw 20 00"}));
}

// ---------------------------------------------------------------- boot

TEST(CliBoot, StopsAPrinterInItsBootWindowWithRawABytesOnly)
{
    // A long boot window keeps the simulator answering until the program has started and sent its
    // first bytes. Without the option the simulator is already past its window and would stay
    // silent, as the interrupt test for boot relies on.
    KvE2eSim sim({"--boot-window", "30000"});
    ASSERT_TRUE(sim.isRunning());
    const KvCliResult result = kvRunCli(cliArgs(sim, {"boot"}));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.messages.last(), "Stoped at boot");
    const QList<KvSimLogLine> lines = sim.log();
    EXPECT_EQ(countKind(lines, "recv"), 0);  // "a" bytes are not frames
    int answered = 0;
    for (const KvSimLogLine& line : lines) {
        if (line.kind == "recv-raw") {
            // A raw entry may hold one byte or several that arrived together, so the expected
            // value is built with the entry's own count and every byte in it must be 'a'.
            EXPECT_EQ(line.bytes, QByteArray(line.rawCount, 'a'));
        }
        if (line.kind == "send-raw")
            answered += line.rawCount;
    }
    // This is a lower bound because the simulator may have sent more answers than the program
    // needed by the time it stopped.
    EXPECT_GE(answered, 11);
}

TEST(CliBoot, OnATerminalSaysOnceToSwitchThePrinterOffAndOn)
{
    KvE2eSim sim({"--boot-window", "30000"});
    ASSERT_TRUE(sim.isRunning());
    const QString hint = "switch the printer off and on now; Cancel stops";
    // script(1) gives the program a terminal and copies what it shows.
    const QString command = "'" + kvTestCli() + "' --net '" + sim.address() + "' boot";
    // Of the flags, e makes script return the program's own exit status, which the check below
    // depends on; q drops script's own start and end lines, f flushes the output, and c takes the
    // command. The typescript file goes to /dev/null.
    const KvCliResult onTerminal = kvRunProgram("script", {"-qfec", command, "/dev/null"});
    // The same simulator serves both runs one after the other, so its boot window has to outlast
    // the two of them.
    const KvCliResult piped = kvRunCli(cliArgs(sim, {"boot"}));
    ASSERT_TRUE(sim.stop());

    EXPECT_EQ(onTerminal.exitCode, 0) << onTerminal.out.toStdString();
    const QString shown = QString::fromLocal8Bit(onTerminal.out);
    // The hint must appear once, after the program began sending and before it reports success; a
    // hint repeated with each byte sent would fail the count.
    EXPECT_EQ(shown.count(hint), 1) << onTerminal.out.toStdString();
    EXPECT_LT(shown.indexOf("Sending a..."), shown.indexOf(hint));
    EXPECT_LT(shown.indexOf(hint), shown.indexOf("Stoped at boot"));
    // A script reads the specified lines only.
    EXPECT_EQ(piped.exitCode, 0);
    // The full list is compared, so the hint, or any other extra line, in piped output breaks this
    // test.
    EXPECT_EQ(piped.messages, QStringList({"Opening Port ... " + sim.address(), "Open Port Success " + sim.address(),
                                           "Sending a...", "Stoped at boot"}));
}

// ---------------------------------------------------------------- read

TEST(CliRead, ReturnsTheSimulatorsMemoryForEveryWindowAndLength)
{
    QTemporaryDir files;
    // The pattern is longer than the furthest byte read: 0x1234 + 70000 = 74660, below 100000.
    // Every expected slice is therefore full length.
    const QByteArray memory = kvTestPattern(100000, 7);
    const QString memoryFile = kvWriteFile(files.path(), "memory.bin", memory);
    const uint32_t address = 0x1234;  // not piece-aligned on purpose
    // Reads leave the memory as it is, so one simulator can serve all five lengths of a window.
    for (const char* window : {"1", "4"}) {
        KvE2eSim sim({"--memory", memoryFile});
        ASSERT_TRUE(sim.isRunning());
        for (int length : {0, 1, 256, 1000, 70000}) {
            SCOPED_TRACE(QString("window %1 length %2").arg(window).arg(length).toStdString());
            // The log keeps growing over the five runs. Taking its length first lets
            // framesReceived(mark) return only the frames of the run that follows.
            const int mark = sim.logLineCount();
            const QString output = files.filePath(QString("read-%1-%2.bin").arg(window).arg(length));
            // Large reads go to a file as raw bytes, small ones print the dump.
            QStringList args = {"--window", window, "read", "0x1234", QString::number(length)};
            // The limit of 1024 is this test's own choice of which form to check; of the five
            // lengths only 70000 is above it and goes to a file.
            if (length > 1024)
                args << "-o" << output;
            const KvCliResult result = kvRunCli(cliArgs(sim, args));
            ASSERT_EQ(result.exitCode, 0) << result.messages.join('\n').toStdString();
            // A length of 0 gives an empty slice here, and the dump must then equal what
            // formatHexDump makes of no data at all.
            const QByteArray expected = memory.mid(address, length);
            if (length > 1024) {
                QFile file(output);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                // Comparing inside EXPECT_TRUE keeps a mismatch from printing 70000 bytes into the
                // test output.
                EXPECT_TRUE(file.readAll() == expected);
                EXPECT_TRUE(result.out.isEmpty());
            } else {
                EXPECT_EQ(QString::fromLatin1(result.out), formatHexDump(address, expected, length));
            }
            // One request per 256-byte piece, in address order, without data.
            const QList<KvSimLogLine> frames = sim.framesReceived(mark);
            // The count rounds up: 0 bytes need 0 requests, 1 and 256 need 1, 1000 needs 4 and
            // 70000 needs 274. A read of length 0 must succeed without sending anything.
            ASSERT_EQ(frames.size(), (length + 255) / 256);
            for (int i = 0; i < frames.size(); ++i) {
                EXPECT_EQ(frames[i].cmd, 0x2C);
                // Pieces are counted from the start address, not from a multiple of 256: for 1000
                // bytes the requests are 0x1234, 0x1334, 0x1434 and 0x1534. This order must hold
                // with four requests outstanding as well.
                EXPECT_EQ(frames[i].para, address + 256u * i);
                EXPECT_TRUE(frames[i].data().isEmpty());
            }
        }
        ASSERT_TRUE(sim.stop());
    }
}

TEST(CliRead, ADashAsOutputWritesTheRawBytesToStandardOutput)
{
    QTemporaryDir files;
    // Every byte value, line ends among them, so a translation would show.
    QByteArray memory;
    // Since 7 and 256 have no common factor, i * 7 % 256 runs through all 256 values before it
    // repeats, and 4096 bytes hold 16 full rounds.
    for (int i = 0; i < 4096; ++i)
        memory += static_cast<char>(i * 7 % 256);
    KvE2eSim sim({"--memory", kvWriteFile(files.path(), "memory.bin", memory)});
    ASSERT_TRUE(sim.isRunning());
    // The range ends at 16 + 3000 = 3016, well inside the 4096 bytes of memory.
    const KvCliResult result = kvRunCli(cliArgs(sim, {"read", "0x10", "3000", "-o", "-"}));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(result.exitCode, 0) << result.messages.join('\n').toStdString();
    EXPECT_TRUE(result.out == memory.mid(0x10, 3000)) << result.out.size() << " bytes";
    // With the data on standard output, the closing message has to go to standard error, or it
    // would end up among the raw bytes.
    EXPECT_TRUE(result.messages.last().startsWith("Read Success")) << result.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists("-")) << "a file named - was made";
}

TEST(CliQuiet, SaysNothingButAFailuresFinalLine)
{
    KvE2eSim sim;
    ASSERT_TRUE(sim.isRunning());
    // Two successful runs are needed because they differ in output: a test has only messages,
    // which --quiet removes, while a read also has a result, which must survive.
    const KvCliResult succeeded = kvRunCli(cliArgs(sim, {"--quiet", "test"}));
    const KvCliResult dumped = kvRunCli(cliArgs(sim, {"--quiet", "read", "0", "16"}));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(succeeded.exitCode, 0);
    EXPECT_TRUE(succeeded.err.isEmpty()) << succeeded.err.toStdString();
    EXPECT_EQ(dumped.exitCode, 0);
    EXPECT_TRUE(dumped.err.isEmpty()) << dumped.err.toStdString();
    EXPECT_FALSE(dumped.out.isEmpty()) << "the result still goes to standard output";

    KvE2eSim silent({"--silent"});
    ASSERT_TRUE(silent.isRunning());
    const KvCliResult failed = kvRunCli(cliArgs(silent, kQuickRetries + QStringList{"--quiet", "test"}));
    ASSERT_TRUE(silent.stop());
    EXPECT_EQ(failed.exitCode, 1);
    // Without --quiet the same failure also prints "Communication Failed" before its last line;
    // here just the line with the reason may remain.
    ASSERT_EQ(failed.messages.size(), 1) << failed.err.toStdString();
    EXPECT_TRUE(failed.messages.first().startsWith("Communication Test Failed: ")) << failed.err.toStdString();
}

TEST(CliRead, UsesTheGivenCommandCode)
{
    KvE2eSim sim;
    ASSERT_TRUE(sim.isRunning());
    // The option stands after the command and its arguments, so this also shows that it is
    // accepted there. Sixteen bytes fit one piece, hence the single frame.
    const KvCliResult result = kvRunCli(cliArgs(sim, {"read", "0", "16", "--cmd", "0x31"}));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_EQ(sim.framesReceived().size(), 1);
    EXPECT_EQ(sim.framesReceived().first().cmd, 0x31);
}

// ---------------------------------------------------------------- update

TEST(CliUpdate, SendsStartEveryPacketAtItsOffsetAndFinishOnce)
{
    struct Case {
        const char* window;
        const char* packetSize;
        int imageSize;
    };
    // Each size leaves a short last packet: 1000 at 256 gives 4 packets, the last of 232 bytes;
    // 5000 at 256 gives 20, the last of 136; 3001 at 1000 gives 4, the last of a single byte.
    const Case cases[] = {{"1", "256", 1000}, {"4", "256", 5000}, {"2", "1000", 3001}};
    QTemporaryDir files;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("window %1 packet %2 size %3").arg(c.window, c.packetSize).arg(c.imageSize).toStdString());
        // The size doubles as the seed of the pattern, so the three images differ in content and
        // one cannot pass for another.
        const QByteArray image = kvTestPattern(c.imageSize, static_cast<uint32_t>(c.imageSize));
        const QString file = kvWriteFile(files.path(), QString("fw-%1.bin").arg(c.imageSize), image);
        // A new simulator for each case keeps its frame log and its firmware-1.bin to that one
        // update, so the indexes and the file name below stay the same in every case.
        KvE2eSim sim;
        ASSERT_TRUE(sim.isRunning());
        const KvCliResult result =
            kvRunCli(cliArgs(sim, {"--window", c.window, "--packet-size", c.packetSize, "update", file}));
        ASSERT_TRUE(sim.stop());
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.messages.contains("Download Success"));
        EXPECT_TRUE(result.messages.last().startsWith("Update Success Used Time "));
        EXPECT_TRUE(sim.dump("firmware-1.bin") == image);

        const QList<KvSimLogLine> frames = sim.framesReceived();
        const int packetSize = QString(c.packetSize).toInt();
        const int packets = (c.imageSize + packetSize - 1) / packetSize;
        // Two frames come on top of the packets: the start request before them and the finish
        // request after them. For the first case that makes 4 + 2 = 6, and a repeated finish would
        // make 7.
        ASSERT_EQ(frames.size(), packets + 2);
        EXPECT_EQ(hex(frames.first().bytes), "03FF2F00000000000000D300");
        for (int i = 0; i < packets; ++i) {
            EXPECT_EQ(frames[1 + i].cmd, 0x2E);
            // The parameter is the byte offset in the image, not the packet's number: with packets
            // of 1000 it goes 0, 1000, 2000, 3000.
            EXPECT_EQ(frames[1 + i].para, static_cast<uint32_t>(i * packetSize));
            EXPECT_TRUE(frames[1 + i].data() == image.mid(i * packetSize, packetSize));
        }
        // Start and finish share the command code 0x2F and are told apart by the parameter alone:
        // 0 for the start, 0xFFFFFFFF for the finish. The interrupt test below looks for that same
        // value.
        EXPECT_EQ(frames.last().cmd, 0x2F);
        EXPECT_EQ(frames.last().para, 0xFFFFFFFFu);
    }
}

namespace {

// The local ports of the UDP sockets process pid holds: its descriptors
// name the sockets' inodes, /proc/net/udp their addresses.
QList<uint16_t> udpPortsOf(qint64 pid)
{
    // This relies on Linux's /proc and needs the right to read the other process's descriptors,
    // which a parent has for a child under the same user. Only IPv4 sockets are found, since
    // /proc/net/udp does not list the IPv6 ones.
    const QString fdDir = QString("/proc/%1/fd").arg(pid);
    QList<QByteArray> inodes;
    // QDir::System is needed: an entry for a socket is a link to a name like "socket:[12345]",
    // which does not exist as a file, and Qt lists such dangling links only with this flag.
    for (const QString& fd : QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        char target[64] = {};
        // readlink adds no terminating zero and returns -1 on failure, for instance when the
        // descriptor was closed after the listing. The length is therefore taken from n, and a
        // failure becomes an empty name that matches nothing.
        const ssize_t n = ::readlink(QFile::encodeName(fdDir + '/' + fd).constData(), target, sizeof target - 1);
        const QByteArray link(target, n > 0 ? static_cast<int>(n) : 0);
        if (link.startsWith("socket:["))
            inodes << link.mid(8, link.size() - 9);
    }
    QList<uint16_t> ports;
    QFile table("/proc/net/udp");
    if (!table.open(QIODevice::ReadOnly))
        return ports;
    // "sl local_address rem_address st ... uid timeout inode ...", addresses as HEXIP:HEXPORT.
    for (const QByteArray& line : table.readAll().split('\n').mid(1)) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // Counted from 0, field 1 is the local address and field 9 the inode. The size check also
        // skips the empty piece after the last line feed.
        if (fields.size() > 9 && inodes.contains(fields.at(9)))
            ports << static_cast<uint16_t>(fields.at(1).split(':').value(1).toUInt(nullptr, 16));
    }
    return ports;
}

// Waits until process pid has a UDP socket with a port; its ports, or none
// after timeoutMs.
QList<uint16_t> waitForUdpPorts(qint64 pid, int timeoutMs = 30000)
{
    // The ports are looked up at least once, even with a timeout of 0, and the deadline is checked
    // only after a lookup. A timeout returns the empty list, so callers must test for that.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        QList<uint16_t> ports = udpPortsOf(pid);
        // Port 0 stands for a socket that is not bound to a port yet; sending to it would reach
        // nobody.
        ports.removeAll(0);
        if (!ports.isEmpty() || waited.hasExpired(timeoutMs))
            return ports;
        QThread::msleep(10);
    }
}

// One datagram to 127.0.0.1:port from a socket of its own on 127.0.0.1.
bool sendFromAnotherLoopbackPort(const QByteArray& datagram, uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The zeroed structure leaves the port at 0, so bind lets the system choose a free one. That
    // gives the datagram a sender port other than the simulator's, which is the point of the
    // helper.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool sent = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // The same structure now serves as the destination. This may happen only after bind, which
    // would otherwise try to claim the receiver's own port.
    address.sin_port = htons(port);
    // Each step runs only if the one before it succeeded, and a datagram counts as sent only when
    // all its bytes were taken.
    sent = sent
        && ::sendto(fd, datagram.constData(), static_cast<size_t>(datagram.size()), 0,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address)
            == datagram.size();
    // The descriptor is closed on the failing paths too, except when socket() itself gave none.
    if (fd >= 0)
        ::close(fd);
    return sent;
}

}  // namespace

TEST(CliUpdate, ADatagramFromAnotherPortOfThePrintersHostLeavesTheUpdateRunning)
{
    QTemporaryDir files;
    // The count sets how long the update lasts: with one packet outstanding and replies delayed by
    // 20 ms, 200 packets take about 4 seconds, time enough to find the port and send to it.
    const int packets = 200;
    const QByteArray image = kvTestPattern(256 * packets, 12);
    const QString firmware = kvWriteFile(files.path(), "fw.bin", image);
    // Slow replies keep the transfer going while the test finds the port.
    KvE2eSim sim({"--delay", "20"});
    ASSERT_TRUE(sim.isRunning());
    KvCliProcess cli(cliArgs(sim, {"update", firmware}));
    // A percentage above zero proves that packets are already being acknowledged; the first one
    // here would be 0.50%, 256 of 51200 bytes. Waiting for "0.00%" would be too early, as that can
    // precede the first reply.
    ASSERT_TRUE(cli.waitForMessage([](const QString& m) { return m.endsWith('%') && m != "0.00%"; }));
    const QList<uint16_t> ports = waitForUdpPorts(cli.pid());
    ASSERT_FALSE(ports.isEmpty()) << "corvane-cli holds no UDP socket";
    // Another program on the printer's host, and more than the port takes at once.
    for (const uint16_t port : ports)
        ASSERT_TRUE(sendFromAnotherLoopbackPort(QByteArray(1100, 'n'), port));
    // The start request and fewer than all packets: the transfer was still running.
    EXPECT_LE(sim.framesReceived().size(), packets) << "the datagram came too late to tell anything";

    const KvCliResult result = cli.finish(120000);
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(result.exitCode, 0) << result.messages.join('\n').toStdString();
    EXPECT_TRUE(result.messages.contains("Download Success"));
    EXPECT_TRUE(result.messages.last().startsWith("Update Success Used Time "));
    // Success is not enough: the image must also be free of the foreign bytes.
    EXPECT_TRUE(sim.dump("firmware-1.bin") == image);
}

TEST(CliUpdate, EmptyFirmwareFileSendsNothing)
{
    QTemporaryDir files;
    const QString file = kvWriteFile(files.path(), "empty.bin", QByteArray());
    KvE2eSim sim;
    ASSERT_TRUE(sim.isRunning());
    const KvCliResult result = kvRunCli(cliArgs(sim, {"update", file}));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(result.exitCode, 1);
    // The complete list is compared, and it has no "Opening Port" line: the file is checked before
    // the port is opened.
    EXPECT_EQ(result.messages,
              (QStringList{"Unable Open File " + file, "Update Failed: " + file + " is empty"}));
    EXPECT_TRUE(sim.framesReceived().isEmpty());
}

// ---------------------------------------------------------------- fonts

TEST(CliFonts, WritesEachFileAtTheAddressInItsName)
{
    QTemporaryDir files;
    struct Font {
        const char* name;
        uint32_t address;
        int size;
    };
    // The address is the hexadecimal number in parentheses, written without 0x, and the rest of
    // the name may contain further dots. The last file puts one byte at 0x2FFFF, the highest
    // address of a memory of 0x30000 bytes.
    const Font fonts[] = {{"(1000)GB2312.bin", 0x1000, 700}, {"(8000)ascii.font.bin", 0x8000, 300}, {"(2FFFF)last.bin", 0x2FFFF, 1}};
    KvE2eSim sim({"--memory-size", "0x30000"});
    ASSERT_TRUE(sim.isRunning());
    QStringList args = {"--window", "2", "fonts"};
    QList<QByteArray> contents;
    for (const Font& font : fonts) {
        // The address serves as the seed, so a file written to another file's place would be
        // noticed.
        contents << kvTestPattern(font.size, font.address);
        args << kvWriteFile(files.path(), font.name, contents.last());
    }
    const KvCliResult result = kvRunCli(cliArgs(sim, args));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.messages.count("Download Success"), 3);
    EXPECT_TRUE(result.messages.last().startsWith("All File Download Success Used Time "));

    // Every packet at the file's address plus its offset, files in order.
    QList<QPair<uint32_t, QByteArray>> expectedPackets;
    // The expected list comes to 6 packets: 0x1000, 0x1100 and 0x1200 for 700 bytes, 0x8000 and
    // 0x8100 for 300, and 0x2FFFF for the single byte. A new file starts a new packet even when
    // the one before was short.
    for (int f = 0; f < 3; ++f)
        for (int offset = 0; offset < fonts[f].size; offset += 256)
            expectedPackets.append({fonts[f].address + offset, contents[f].mid(offset, 256)});
    const QList<KvSimLogLine> frames = sim.framesReceived();
    ASSERT_EQ(frames.size(), expectedPackets.size());
    for (int i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].cmd, 0x2D);
        EXPECT_EQ(frames[i].para, expectedPackets[i].first);
        EXPECT_TRUE(frames[i].data() == expectedPackets[i].second);
    }
    // The memory image holds the files at their addresses and nothing else changed.
    const QByteArray memory = sim.dump("memory.bin");
    ASSERT_EQ(memory.size(), 0x30000);
    int changedOutsideFonts = 0;
    for (int f = 0; f < 3; ++f)
        EXPECT_TRUE(memory.mid(fonts[f].address, fonts[f].size) == contents[f]) << fonts[f].name;
    // The bytes below the first font are compared with the simulator's initial fill, so this
    // formula has to stay the same as the one used there. The product wraps at 32 bits and its top
    // byte is taken: for a = 1 that is 0x9E.
    for (int a = 0; a < 0x1000; ++a)
        changedOutsideFonts += memory[a] != static_cast<char>((a * 2654435761u) >> 24);
    EXPECT_EQ(changedOutsideFonts, 0);
}

// ---------------------------------------------------------------- lossy link

TEST(CliLossyLink, EveryTransferCompletesByteExact)
{
    // The same faults and the same seed are given to all three simulators below; each has its own
    // process, so no transfer depends on what an earlier one consumed.
    const QStringList lossy = {"--drop", "0.05", "--duplicate", "0.05", "--reorder", "--seed", "11"};
    // Four outstanding requests give reordering something to act on, and the 250 ms timeout keeps
    // each lost datagram from costing much time.
    const QStringList patient = {"--window", "4", "--reply-timeout", "250"};
    QTemporaryDir files;

    const QByteArray image = kvTestPattern(20000, 3);
    const QString firmware = kvWriteFile(files.path(), "fw.bin", image);
    KvE2eSim updateSim(lossy);
    ASSERT_TRUE(updateSim.isRunning());
    const KvCliResult update = kvRunCli(cliArgs(updateSim, patient + QStringList{"update", firmware}));
    ASSERT_TRUE(updateSim.stop());
    EXPECT_EQ(update.exitCode, 0);
    // A lost finish answer makes the program ask again; every image is whole.
    EXPECT_TRUE(updateSim.dump("firmware-1.bin") == image);

    const QByteArray memory = kvTestPattern(30000, 4);
    KvE2eSim readSim(lossy + QStringList{"--memory", kvWriteFile(files.path(), "mem.bin", memory)});
    ASSERT_TRUE(readSim.isRunning());
    const QString output = files.filePath("read.bin");
    // Numbers on the command line without 0x are decimal, so this read starts at byte 100,
    // matching mid(100, 20000) below. The number in a font file's name is hexadecimal without any
    // prefix.
    const KvCliResult read = kvRunCli(cliArgs(readSim, patient + QStringList{"read", "100", "20000", "-o", output}));
    ASSERT_TRUE(readSim.stop());
    EXPECT_EQ(read.exitCode, 0);
    QFile readFile(output);
    ASSERT_TRUE(readFile.open(QIODevice::ReadOnly));
    EXPECT_TRUE(readFile.readAll() == memory.mid(100, 20000));

    // The two areas do not touch: the first ends at 0x4000 + 9000 = 25384, the second starts at
    // 0x10000 = 65536, and both fit in the 0x20000 bytes.
    const QByteArray fontA = kvTestPattern(9000, 5), fontB = kvTestPattern(7000, 6);
    KvE2eSim fontSim(lossy + QStringList{"--memory-size", "0x20000"});
    ASSERT_TRUE(fontSim.isRunning());
    const KvCliResult fonts = kvRunCli(cliArgs(
        fontSim, patient + QStringList{"fonts", kvWriteFile(files.path(), "(4000)a.bin", fontA),
                                       kvWriteFile(files.path(), "(10000)b.bin", fontB)}));
    ASSERT_TRUE(fontSim.stop());
    EXPECT_EQ(fonts.exitCode, 0);
    const QByteArray written = fontSim.dump("memory.bin");
    EXPECT_TRUE(written.mid(0x4000, fontA.size()) == fontA);
    EXPECT_TRUE(written.mid(0x10000, fontB.size()) == fontB);
}

// ---------------------------------------------------------------- Ctrl-C

TEST(CliInterrupt, CtrlCStopsAnUpdateBeforeItsFinish)
{
    QTemporaryDir files;
    // At one packet per 20 ms reply, 400 packets would need about 8 seconds, so the interrupt sent
    // after the first progress falls well inside the transfer.
    const QString firmware = kvWriteFile(files.path(), "fw.bin", kvTestPattern(256 * 400, 9));
    // Slow replies keep the transfer going long enough to interrupt it.
    KvE2eSim sim({"--delay", "20"});
    ASSERT_TRUE(sim.isRunning());
    KvCliProcess cli(cliArgs(sim, {"update", firmware}));
    ASSERT_TRUE(cli.waitForMessage([](const QString& m) { return m.endsWith('%') && m != "0.00%"; }));
    cli.interrupt();
    const KvCliResult result = cli.finish();
    ASSERT_TRUE(sim.stop());
    // The program must handle the signal and exit by itself with status 1; ending by the signal's
    // default action would count as a crash.
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_FALSE(result.messages.contains("Download Success"));
    // The finish request is the one frame with this parameter, as packets carry offsets and the
    // start carries 0. After a cancel the printer must not be told that the image is complete.
    for (const KvSimLogLine& frame : sim.framesReceived())
        EXPECT_NE(frame.para, 0xFFFFFFFFu) << "finish request sent after Ctrl-C";
}

TEST(CliInterrupt, CtrlCEndsStopAtBootWithAnEmptyLine)
{
    KvE2eSim sim;  // past its boot window: it never answers "a"
    ASSERT_TRUE(sim.isRunning());
    KvCliProcess cli(cliArgs(sim, {"boot"}));
    // Interrupting before this line could hit the program while it is still opening the port,
    // which would give a different ending.
    ASSERT_TRUE(cli.waitForMessage([](const QString& m) { return m == "Sending a..."; }));
    cli.interrupt();
    const KvCliResult result = cli.finish();
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(result.exitCode, 1);
    // The specified empty line, then what happened.
    EXPECT_EQ(result.messages.mid(result.messages.size() - 2), (QStringList{"", "Stop at Boot Cancelled"}));
}

TEST(CliInterrupt, ASignalThatArrivesTwiceAtOnceStillEndsWithTheResult)
{
    // timeout(1) signals the program and then its whole process group: one
    // request, two signals. Every run must end as a cancel does, with its
    // result line and its record, never killed by the second copy.
    constexpr int kRuns = 20;
    // Twenty runs in groups of five make 4 batches. Running several at once varies the timing
    // between the two signals, and the five simulators are used again by every batch.
    constexpr int kAtOnce = 5;
    // A printer each: one printer is driven by one program at a time.
    std::vector<std::unique_ptr<KvE2eSim>> sims;
    for (int i = 0; i < kAtOnce; ++i) {
        sims.push_back(std::make_unique<KvE2eSim>(QStringList{"--silent"}));
        ASSERT_TRUE(sims.back()->isRunning());
    }
    QTemporaryDir dir;
    const QString log = dir.filePath("operations.log");
    const auto run = [&](int i) {
        // timeout sends TERM after 1 second. With the default of 20 attempts of 1100 ms a silent
        // printer keeps the program busy for about 22 seconds, so it is still waiting then.
        // --preserve-status returns the program's own status instead of timeout's 124, which the
        // check for 1 needs.
        return QStringList{"--preserve-status", "-s", "TERM", "1", kvTestCli()}
            + cliArgs(*sims[static_cast<size_t>(i)], {"--json", "--log", log, "test"});
    };
    int ended = 0;
    for (int batch = 0; batch < kRuns / kAtOnce; ++batch) {
        // The vector lives for one batch: all five programs are started before the first is waited
        // for, and they are gone before the next batch uses the same simulators.
        std::vector<std::unique_ptr<KvCliProcess>> runs;
        for (int i = 0; i < kAtOnce; ++i)
            runs.push_back(std::make_unique<KvCliProcess>("timeout", run(i)));
        for (auto& process : runs) {
            const KvCliResult result = process->finish(60000);
            SCOPED_TRACE(result.err.toStdString());
            EXPECT_FALSE(result.crashed);
            EXPECT_EQ(result.exitCode, 1);
            // trimmed() removes the final line feed; without it the last piece of the split would
            // be empty instead of the result line.
            const QJsonObject last = QJsonDocument::fromJson(result.out.trimmed().split('\n').last()).object();
            EXPECT_EQ(last.value("type").toString(), "result");
            EXPECT_EQ(last.value("outcome").toString(), "cancelled");
            // The flag is counted here and compared with kRuns after all batches, so a run that
            // ended without saying "cancelled" shows up in the total.
            ended += last.value("cancelled").toBool() ? 1 : 0;
        }
    }
    for (auto& sim : sims)
        ASSERT_TRUE(sim->stop());
    EXPECT_EQ(ended, kRuns);
    const QList<QJsonObject> records = logLines(log);
    // Five programs append to this one file at the same time, so the count also shows that no
    // record was lost or merged with another.
    EXPECT_EQ(records.size(), kRuns);
    for (const QJsonObject& record : records)
        EXPECT_EQ(record.value("result").toString(), "cancelled");
}

// ---------------------------------------------------------------- usage

TEST(CliUsage, UsageErrorsExitWithTwoAndSayWhy)
{
    // No simulator is started: each of these command lines must be refused with status 2 before
    // any port is used. Status 1 is kept for operations that were started and failed.
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"test"}, "no port given"},
        {{"--com", "", "test"}, "--com: no port name given"},
        {{"--net", "127.0.0.1", "search"}, "--net does not belong to the command search"},
        {{"search", "--timeout", "0"}, "--timeout"},
        {{"--json=1", "ports"}, "--json takes no value"},
        {{"--net", "127.0.0.1", "read", "0"}, "read takes ADDRESS LENGTH"},
    };
    for (const auto& c : cases) {
        const KvCliResult result = kvRunCli(c.args);
        EXPECT_EQ(result.exitCode, 2) << c.says;
        // The texts are fragments, so the program may print more around them, such as a hint about
        // the usage.
        EXPECT_TRUE(result.messages.join('\n').contains(c.says)) << result.messages.join('\n').toStdString();
    }
}

// ---------------------------------------------------------------- --trace

namespace {

const QString kTracePrefix = "corvane.packets: ";

// The trace lines among the messages, without prefix and time stamp.
QStringList traceLines(const KvCliResult& result)
{
    // The pattern accepts a time such as 12:34:56.789 and the space after it, anchored at the
    // start so that digits later in the line are left alone. Being static, it is compiled once.
    static const QRegularExpression stamp("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d ");
    QStringList lines;
    for (const QString& message : result.messages) {
        if (!message.startsWith(kTracePrefix))
            continue;
        QString line = message.mid(kTracePrefix.size());
        const QRegularExpressionMatch match = stamp.match(line);
        // A line without a time stamp is kept and marked, so it fails the comparison with the
        // expected lines instead of passing as if it had been stamped.
        lines << (match.hasMatch() ? line.mid(match.capturedLength()) : "unstamped: " + line);
    }
    return lines;
}

QString traceData(const QByteArray& bytes)
{
    // At most 16 bytes are shown and "..." tells that more follow: 8 bytes appear whole, while 20
    // zero bytes become 32 zeros and the dots.
    return bytes.left(16).toHex().toUpper() + (bytes.size() > 16 ? "..." : "");
}

}  // namespace

TEST(CliTrace, ShowsEveryFrameOfAReadInOrderWithItsFields)
{
    QTemporaryDir files;
    const QByteArray memory = kvTestPattern(4096, 21);
    KvE2eSim sim({"--memory", kvWriteFile(files.path(), "memory.bin", memory)});
    ASSERT_TRUE(sim.isRunning());
    // One request at a time, so requests and replies alternate.
    const KvCliResult traced = kvRunCli(cliArgs(sim, {"--trace", "--head", "AF", "read", "0x10", "300"}));
    const KvCliResult plain = kvRunCli(cliArgs(sim, {"read", "0x10", "300"}));
    ASSERT_TRUE(sim.stop());
    ASSERT_EQ(traced.exitCode, 0);
    // Reading 300 bytes takes two requests, at 0x10 and 0x110. Both replies carry 256 bytes, so
    // 512 arrive, and the program has to cut the surplus 212 before it prints the dump.
    EXPECT_EQ(traceLines(traced),
              (QStringList{
                  "send frame head=AF cmd=0x002C para=0x00000010 len=0",
                  "recv frame head=AF cmd=0x002C para=0x00000010 len=256 data=" + traceData(memory.mid(0x10, 256)),
                  "send frame head=AF cmd=0x002C para=0x00000110 len=0",
                  "recv frame head=AF cmd=0x002C para=0x00000110 len=256 data=" + traceData(memory.mid(0x110, 256)),
              }));
    // The trace leaves the dump and the messages as they are, and is off
    // without --trace.
    EXPECT_EQ(traced.out, plain.out);
    QStringList messagesOnly = traced.messages;
    messagesOnly.erase(std::remove_if(messagesOnly.begin(), messagesOnly.end(),
                                      [](const QString& m) { return m.startsWith(kTracePrefix); }),
                       messagesOnly.end());
    EXPECT_EQ(messagesOnly, plain.messages);
    EXPECT_TRUE(traceLines(plain).isEmpty());
}

TEST(CliTrace, ShowsFlushRunsAndBytesOutsideFrames)
{
    // A silent printer: every identify request is followed by its flush.
    KvE2eSim silent({"--silent"});
    ASSERT_TRUE(silent.isRunning());
    // Two attempts produce two pairs of request and flush. The last attempt is flushed too,
    // although no request follows it.
    const KvCliResult flushed = kvRunCli(cliArgs(silent, {"--trace", "--retries", "2", "--reply-timeout", "100", "test"}));
    ASSERT_TRUE(silent.stop());
    EXPECT_EQ(flushed.exitCode, 1);
    const QString identify = "send frame head=FF cmd=0x0020 para=0x00000000 len=8 data=4445564943453F3F";
    const QString flush = "send flush len=20 data=" + traceData(QByteArray(20, '\0'));
    EXPECT_EQ(traceLines(flushed), (QStringList{identify, flush, identify, flush}));

    // Stop at boot: single "a" bytes out, runs of "a" back, no frames.
    KvE2eSim booting({"--boot-window", "30000"});
    ASSERT_TRUE(booting.isRunning());
    const KvCliResult boot = kvRunCli(cliArgs(booting, {"--trace", "boot"}));
    ASSERT_TRUE(booting.stop());
    EXPECT_EQ(boot.exitCode, 0);
    // The data part may be cut off after 16 bytes, so the number of bytes is taken from len, the
    // first captured group, and not from counting the 61s.
    const QRegularExpression answer("^recv raw len=(\\d+) data=(61)+(\\.\\.\\.)?$");
    int sent = 0, received = 0;
    // Every trace line must be one of the two known forms; a frame or a flush during boot lands in
    // the last branch and fails the test.
    for (const QString& line : traceLines(boot)) {
        if (line == "send raw len=1 data=61")
            ++sent;
        else if (answer.match(line).hasMatch())
            received += answer.match(line).captured(1).toInt();
        else
            ADD_FAILURE() << line.toStdString();
    }
    EXPECT_GE(sent, 1);
    EXPECT_GE(received, 11);
}

// ---------------------------------------------------------------- --json

namespace {

// Standard output as JSON lines; a line that is no JSON object fails the test.
QList<QJsonObject> jsonLines(const KvCliResult& result)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : result.out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        // EXPECT is required here, because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns one. A bad line still adds an empty object, so the
        // positions of the others are kept.
        EXPECT_TRUE(document.isObject()) << error.errorString().toStdString() << ": " << line.constData();
        objects << document.object();
    }
    return objects;
}

QList<QJsonObject> ofType(const QList<QJsonObject>& objects, const QString& type)
{
    // The order of the output is kept, which the tests that compare whole sequences of texts or
    // progress steps depend on.
    QList<QJsonObject> found;
    for (const QJsonObject& object : objects)
        if (object.value("type").toString() == type)
            found << object;
    return found;
}

QStringList messageTexts(const QList<QJsonObject>& objects)
{
    QStringList texts;
    for (const QJsonObject& object : ofType(objects, "message"))
        texts << object.value("text").toString();
    return texts;
}

// The last line is the result, with the exit status the process returned.
QJsonObject resultOf(const QList<QJsonObject>& objects, const KvCliResult& result, const QString& command)
{
    // last() must not be called on an empty list. The empty object returned instead makes the
    // caller's own checks fail without ending the whole test program.
    if (objects.isEmpty()) {
        ADD_FAILURE() << "no JSON on standard output";
        return QJsonObject();
    }
    const QJsonObject last = objects.last();
    EXPECT_EQ(last.value("type").toString(), "result");
    EXPECT_EQ(last.value("command").toString(), command);
    // The default of -1 keeps a missing exit_status from being read as 0 and passing for a
    // success.
    EXPECT_EQ(last.value("exit_status").toInt(-1), result.exitCode);
    EXPECT_EQ(last.value("success").toBool(), result.exitCode == 0);
    // Together with the check of the last line this means that nothing follows the result and none
    // came earlier.
    EXPECT_EQ(ofType(objects, "result").size(), 1);
    return last;
}

}  // namespace

TEST(CliJson, EveryOperationPrintsItsMessagesProgressAndResultAsJsonLines)
{
    QTemporaryDir files;
    const QByteArray memory = kvTestPattern(8192, 31);
    const QByteArray image = kvTestPattern(1000, 32);
    const QString firmware = kvWriteFile(files.path(), "fw.bin", image);
    const QString font = kvWriteFile(files.path(), "(800)font.bin", kvTestPattern(300, 33));
    // One simulator serves all the operations, so it needs both a long boot window for "boot" and
    // a given memory for the reads at the end. The font goes to 0x800, behind the bytes 0x20 to
    // 0x83 that are compared later.
    KvE2eSim sim({"--memory", kvWriteFile(files.path(), "memory.bin", memory), "--id", "Model 9",
                      "--boot-window", "30000"});
    ASSERT_TRUE(sim.isRunning());

    // Each run's messages are those of the plain run, word for word.
    struct Case {
        const char* command;
        QStringList args;
        QStringList lastMessages;
    };
    const Case cases[] = {
        {"test", {"test"}, {"Find Printer Model 9"}},
        {"boot", {"boot"}, {"Stoped at boot"}},
        {"update", {"update", firmware}, {"Download Success"}},
        {"fonts", {"fonts", font}, {"Download Success"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const KvCliResult result = kvRunCli(cliArgs(sim, QStringList{"--json"} + c.args));
        EXPECT_EQ(result.exitCode, 0);
        // With --json the messages move into the objects on standard output, and standard error
        // stays empty.
        EXPECT_TRUE(result.messages.isEmpty()) << result.messages.join('\n').toStdString();
        const QList<QJsonObject> objects = jsonLines(result);
        resultOf(objects, result, c.command);
        const QStringList texts = messageTexts(objects);
        EXPECT_TRUE(texts.contains(c.lastMessages.first())) << texts.join('|').toStdString();
    }

    // A transfer's progress counts bytes up to the whole, beside its texts.
    // Replies 100 ms apart: every window's step is shown (steps closer
    // than 56 ms may be skipped, all but the first and the last).
    KvE2eSim slowSim({"--delay", "100"});
    ASSERT_TRUE(slowSim.isRunning());
    const KvCliResult update = kvRunCli(cliArgs(slowSim, {"--json", "update", firmware}));
    const QList<QJsonObject> updateObjects = jsonLines(update);
    QList<double> percents;
    QList<qint64> done;
    for (const QJsonObject& p : ofType(updateObjects, "progress")) {
        EXPECT_EQ(p.value("total").toInt(), 1000);
        done << p.value("done").toInt();
        percents << p.value("percent").toDouble();
    }
    // One packet is outstanding at a time, so there is one step per reply; the last adds only 1000
    // - 768 = 232 bytes. The 0 before any reply belongs to the sequence as well.
    EXPECT_EQ(done, (QList<qint64>{0, 256, 512, 768, 1000}));
    EXPECT_EQ(percents, (QList<double>{0, 25.6, 51.2, 76.8, 100}));
    // The first two texts, about opening the port, are skipped. No "100.00%" is among the texts:
    // at the end "Download Success" takes its place, although the progress objects do reach 100.
    EXPECT_EQ(messageTexts(updateObjects).mid(2, 5),
              (QStringList{"0.00%", "25.60%", "51.20%", "76.80%", "Download Success"}));

    // A read to standard output carries its data in hexadecimal; with -o the file.
    const KvCliResult read = kvRunCli(cliArgs(sim, {"--json", "read", "0x20", "100"}));
    const QJsonObject readResult = resultOf(jsonLines(read), read, "read");
    EXPECT_EQ(readResult.value("address").toInt(), 0x20);
    EXPECT_EQ(readResult.value("length").toInt(), 100);
    EXPECT_EQ(QByteArray::fromHex(readResult.value("data").toString().toLatin1()), memory.mid(0x20, 100));
    const QString output = files.filePath("read.bin");
    // This range includes the area that the font overwrote, so only the length and the path are
    // checked, not the content.
    const KvCliResult saved = kvRunCli(cliArgs(sim, {"--json", "read", "0", "3000", "-o", output}));
    const QJsonObject savedResult = resultOf(jsonLines(saved), saved, "read");
    EXPECT_EQ(savedResult.value("output").toString(), output);
    EXPECT_EQ(savedResult.value("length").toInt(), 3000);
    // The data must be left out when it went to a file, or a large read would be repeated inside
    // the result line.
    EXPECT_FALSE(savedResult.contains("data"));
    ASSERT_TRUE(sim.stop());
}

TEST(CliRead, ALongReadToStandardOutputIsOneUnbrokenDumpInPlainAndJson)
{
    // Written in pieces of 64 KiB; an address not on a row boundary and a
    // short last piece show a piece that restarts or drops its rows.
    QTemporaryDir files;
    const QByteArray memory = kvTestPattern(200000, 8);
    KvE2eSim sim({"--memory", kvWriteFile(files.path(), "memory.bin", memory)});
    ASSERT_TRUE(sim.isRunning());
    const uint32_t address = 0x1237;
    // 140000 bytes make two pieces of 65536 and a last one of 8928. The range ends at 0x1237 +
    // 140000 = 144663, inside the 200000 bytes of memory.
    const int length = 140000;
    const QByteArray expected = memory.mid(address, length);

    const KvCliResult plain = kvRunCli(cliArgs(sim, {"--window", "16", "read", "0x1237", QString::number(length)}));
    ASSERT_EQ(plain.exitCode, 0) << plain.messages.join('\n').toStdString();
    const QList<QByteArray> rows = plain.out.split('\n');
    ASSERT_EQ(rows.size(), length / 16 + 1);  // 8750 rows and the empty rest after the last line feed
    EXPECT_TRUE(rows.first().startsWith("0000-1237  ")) << rows.first().constData();
    // The last row starts at 0x1237 + 8749 * 16 = 144647, which is 0x23507 and prints as
    // 0002-3507. Rows count on from the start address, and the upper half has to carry past the
    // first 64 KiB.
    EXPECT_TRUE(rows.at(rows.size() - 2).startsWith("0002-3507  ")) << rows.at(rows.size() - 2).constData();
    EXPECT_EQ(QString::fromLatin1(plain.out), formatHexDump(address, expected, length));

    const KvCliResult json = kvRunCli(cliArgs(sim, {"--json", "--window", "16", "read", "0x1237", QString::number(length)}));
    ASSERT_EQ(json.exitCode, 0);
    const QJsonObject result = resultOf(jsonLines(json), json, "read");
    EXPECT_EQ(result.value("length").toInt(), length);
    // However many pieces the program reads, the result has to hold one continuous hexadecimal
    // text for all of them.
    EXPECT_TRUE(QByteArray::fromHex(result.value("data").toString().toLatin1()) == expected);
    ASSERT_TRUE(sim.stop());
}

TEST(CliJson, FailuresEndInAFailedResult)
{
    KvE2eSim sim({"--silent"});
    ASSERT_TRUE(sim.isRunning());
    // The silent simulator lets the port open and the request go out, so the failure can only come
    // from the missing reply.
    const KvCliResult failed = kvRunCli(cliArgs(sim, kQuickRetries + QStringList{"--json", "read", "0", "16"}));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(failed.exitCode, 1);
    const QList<QJsonObject> objects = jsonLines(failed);
    const QJsonObject result = resultOf(objects, failed, "read");
    EXPECT_FALSE(result.value("cancelled").toBool());
    EXPECT_FALSE(result.contains("data"));
    // The outcome: where it ended and why, as the final line says it.
    EXPECT_EQ(result.value("outcome").toString(), "failed");
    EXPECT_EQ(result.value("stage").toString(), "transfer");
    EXPECT_EQ(result.value("reason").toString(), "no valid reply after 3 attempts");
    // The total is the 16 bytes asked for, not the 256 of a piece, and no part of it counts as
    // done without a valid reply.
    EXPECT_EQ(result.value("transfer_done").toInt(), 0);
    EXPECT_EQ(result.value("transfer_total").toInt(), 16);

    // An output that cannot be written fails the read before anything is
    // sent, with the system's reason.
    QTemporaryDir files;
    const QString unwritable = files.filePath("no/such/dir/out.bin");
    // No simulator is started for this run. Had the program gone on to the transfer, the result
    // would name another stage, so "output" shows that the file is tried first.
    const KvCliResult refused = kvRunCli({"--net", "127.0.0.1:9", "--json", "read", "0", "16", "-o", unwritable});
    EXPECT_EQ(refused.exitCode, 1);
    const QJsonObject refusal = resultOf(jsonLines(refused), refused, "read");
    EXPECT_EQ(refusal.value("outcome").toString(), "failed");
    EXPECT_EQ(refusal.value("stage").toString(), "output");
    // Only the start is compared, since the rest is the system's own wording.
    EXPECT_TRUE(refusal.value("reason").toString().startsWith("cannot write " + unwritable + ": "))
        << refusal.value("reason").toString().toStdString();
}

TEST(CliLog, AReadThatDoesNotReachItsOutputIsRecordedAsFailed)
{
    // The printer answers every piece; only the last step, the output,
    // fails. Its record and its exit status must say so.
    QTemporaryDir dir;
    const QString log = dir.filePath("operations.log");
    KvE2eSim sim;
    ASSERT_TRUE(sim.isRunning());
    const QStringList read = cliArgs(sim, {"--log", log, "read", "0", "4096"});
    const auto toFullDisk = [](const QStringList& args) {
        // The shell receives the program as $0 and its arguments as $@, quoted so that they pass
        // through unchanged. exec replaces the shell, which makes the exit status the program's
        // own. On Linux every write to /dev/full fails as on a full disk.
        return kvRunProgram("/bin/sh", QStringList{"-c", "exec \"$0\" \"$@\" > /dev/full", kvTestCli()} + args);
    };
    const KvCliResult plain = toFullDisk(read);
    const KvCliResult json = toFullDisk(QStringList{"--json"} + read);
    const KvCliResult refused = kvRunCli(cliArgs(sim, {"--log", log, "read", "0", "16", "-o", dir.filePath("no/dir/x.bin")}));
    ASSERT_TRUE(sim.stop());

    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_EQ(plain.messages.last(), "Read Failed: the data could not be written to standard output");
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(refused.exitCode, 1);
    const QList<QJsonObject> records = logLines(log);
    // The runs follow one another, so the records are in the order plain, JSON, refused, and the
    // reasons below are listed to match.
    ASSERT_EQ(records.size(), 3);
    // The first two texts differ in one word: a plain read was writing its data, a JSON run its
    // results. The third is only the beginning, as a path and the system's reason follow it.
    const char* reasons[] = {"the data could not be written to standard output",
                             "the results could not be written to standard output", "cannot write "};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].value("result").toString(), "failed");
        EXPECT_EQ(records[i].value("stage").toString(), "output");
        EXPECT_TRUE(records[i].value("reason").toString().startsWith(reasons[i]));
    }
}

TEST(CliJson, PortsListEveryPortThenTheirCount)
{
    // The listing is taken twice, so the comparison assumes that no port comes or goes between the
    // two runs. A machine without ports passes with two empty lists and a count of 0.
    const KvCliResult plain = kvRunCli({"ports"});
    const KvCliResult json = kvRunCli({"--json", "ports"});
    EXPECT_EQ(json.exitCode, 0);
    const QList<QJsonObject> objects = jsonLines(json);
    const QJsonObject result = resultOf(objects, json, "ports");
    const QList<QJsonObject> ports = ofType(objects, "port");
    EXPECT_EQ(result.value("ports").toInt(), ports.size());
    // The same ports as the plain listing, in its order.
    QStringList names;
    for (const QJsonObject& port : ports)
        names << port.value("kind").toString() + ' ' + port.value("name").toString();
    QStringList plainNames;
    for (const QByteArray& line : plain.out.split('\n'))
        if (!line.isEmpty())
            plainNames << QString::fromUtf8(line.split('\t').first());
    EXPECT_EQ(names, plainNames);
}

TEST(CliOpen, AFailedOpenSaysWhyOnStandardErrorAndInJson)
{
    const KvCliResult plain = kvRunCli({"--com", "/dev/corvane-does-not-exist", "test"});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_TRUE(plain.out.isEmpty());
    // The failing open is the last message and carries its reason, while standard output stays
    // empty for scripts that read the data there.
    EXPECT_EQ(plain.messages.last(), "Open Port Failed /dev/corvane-does-not-exist: no such device");

    const KvCliResult json = kvRunCli({"--json", "--com", "/dev/corvane-does-not-exist", "test"});
    const QJsonObject result = resultOf(jsonLines(json), json, "test");
    EXPECT_EQ(result.value("outcome").toString(), "failed");
    EXPECT_EQ(result.value("stage").toString(), "open");
    EXPECT_EQ(result.value("reason").toString(), "no such device");
    EXPECT_FALSE(result.value("success").toBool());

    // A file or a folder named as the port is there, but no serial port.
    QTemporaryDir dir;
    const QString file = kvWriteFile(dir.path(), "not-a-port", "x");
    // Both paths exist, so "no such device" would mislead; the reason must tell a wrong kind of
    // file from a missing one.
    for (const QString& path : {file, dir.path()}) {
        const KvCliResult wrongKind = kvRunCli({"--com", path, "test"});
        EXPECT_EQ(wrongKind.exitCode, 1);
        EXPECT_EQ(wrongKind.messages.last(), "Open Port Failed " + path + ": not a serial port");
    }
}

TEST(CliJson, ASuccessCarriesItsOutcome)
{
    KvE2eSim sim;
    ASSERT_TRUE(sim.isRunning());
    const KvCliResult done = kvRunCli(cliArgs(sim, {"--json", "test"}));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(done.exitCode, 0);
    const QJsonObject result = resultOf(jsonLines(done), done, "test");
    EXPECT_EQ(result.value("outcome").toString(), "succeeded");
    // A success leaves these two keys out altogether instead of giving them empty, so a script can
    // test for their presence.
    EXPECT_FALSE(result.contains("stage"));
    EXPECT_FALSE(result.contains("reason"));
    EXPECT_EQ(result.value("warnings").toArray(), QJsonArray());
}

TEST(CliMessages, APrintersControlCharactersNeverReachTheTerminal)
{
    // An identification that would clear the screen and ring the bell, with
    // a C1 escape introducer besides.
    KvE2eSim sim({"--id", QString("Evil") + QChar(0x1B) + "[2J" + QChar(0x07) + QChar(0x9B) + "31m"});
    ASSERT_TRUE(sim.isRunning());
    const KvCliResult result = kvRunCli(cliArgs(sim, {"test"}));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.messages.last(), "Find Printer Evil?[2J??31m");
}
