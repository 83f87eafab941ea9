// Several printers in one corvane-printer-sim process (--count), driven by
// corvane-cli over loopback UDP and pseudo-terminals: each printer answers
// on its own port or line, keeps what it receives in its own folder and
// logs its own frames, and one can be made to fall silent mid-update while
// the others finish. The cases a firmware package's apply meets (an
// identification named by the image, a restart that takes time, a refused
// image, a printer that never returns, writes that do not stick) are
// played to frames sent over loopback UDP by the test itself.

#include "KvCliRun.h"
#include "KvProtoFrame.h"
#include "KvSimFrameReader.h"
#include "KvSimProcessBanner.h"
#include "KvTestData.h"
#include "KvTestQt.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// The simulator as a child process, ready once it has said where each of
// its printers listens.
class SimPrinters {
public:
    ~SimPrinters() { stop(); }

    // True when `count` banner lines came; where() then names each printer.
    bool start(const QStringList& args, int count)
    {
        kvEnsureApplication();
        stop();
        where.clear();
        process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(kvTestSim(), args);
        if (!process->waitForStarted(10000))
            return false;
        for (int i = 0; i < count; ++i) {
            const QString address = kvWaitForSimBanner(*process, 20000);
            if (address.isEmpty())
                return false;
            where << address;
        }
        return true;
    }

    // Consecutive UDP ports are not handed out by the system: tries bases
    // until one whose `count` ports are all free.
    bool startOnUdp(int count, const QStringList& args)
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            base = static_cast<uint16_t>(QRandomGenerator::global()->bounded(20000, 60000));
            if (start(args + QStringList{"--udp", QString("127.0.0.1:%1").arg(base)}, count))
                return true;
        }
        return false;
    }

    void signal(int number)
    {
        if (process && process->state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(process->processId()), number);
    }

    void stop()
    {
        if (!process || process->state() == QProcess::NotRunning)
            return;
        process->terminate();
        if (!process->waitForFinished(20000)) {
            process->kill();
            process->waitForFinished(10000);
        }
    }

    QStringList where;
    uint16_t base = 0;

private:
    std::unique_ptr<QProcess> process;
};

// What a printer's log says it received: lines "MS recv CMD ...".
int framesReceived(const QString& log, const char* command)
{
    int count = 0;
    for (const QByteArray& line : kvReadFile(log).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        count += fields.size() > 2 && fields[1] == "recv" && fields[2] == command;
    }
    return count;
}

int repliesSent(const QString& log)
{
    int count = 0;
    for (const QByteArray& line : kvReadFile(log).split('\n'))
        count += line.split(' ').value(1) == "send";
    return count;
}

// Waits until text occurs `times` times in the file.
bool waitForText(const QString& path, const QByteArray& text, int times, int timeoutMs = 30000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (kvReadFile(path).count(text) < times) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

QStringList filesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::Files);
}

constexpr const char* kIdentify = "0x0020";

// One printer's frames over loopback UDP, sent and read by the test.
class FrameClient {
public:
    explicit FrameClient(const QString& where)
    {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        printer.sin_family = AF_INET;
        printer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        printer.sin_port = htons(static_cast<uint16_t>(where.section(':', -1).toUInt()));
    }
    ~FrameClient() { ::close(fd); }
    FrameClient(const FrameClient&) = delete;
    FrameClient& operator=(const FrameClient&) = delete;

    void send(uint16_t cmd, uint32_t para, const QByteArray& data = {})
    {
        const QByteArray request = makePackage(0xFF, cmd, para, data);
        ::sendto(fd, request.constData(), static_cast<size_t>(request.size()), 0,
                 reinterpret_cast<const sockaddr*>(&printer), sizeof printer);
    }
    // Sends a request and waits up to timeoutMs for a reply frame.
    std::optional<KvSimFrame> ask(uint16_t cmd, uint32_t para, const QByteArray& data = {}, int timeoutMs = 10000)
    {
        send(cmd, para, data);
        return reply(timeoutMs);
    }
    std::optional<KvSimFrame> reply(int timeoutMs)
    {
        pollfd wanted{fd, POLLIN, 0};
        if (::poll(&wanted, 1, timeoutMs) != 1)
            return std::nullopt;
        QByteArray datagram(70000, '\0');
        const ssize_t n = ::recv(fd, datagram.data(), static_cast<size_t>(datagram.size()), 0);
        KvSimFrameReader reader(true);
        for (ssize_t i = 0; i < n; ++i)
            if (reader.feed(static_cast<uint8_t>(datagram[static_cast<int>(i)])))
                return reader.frame();
        return std::nullopt;
    }
    // The identification text answered, without its zero; empty when none came.
    QByteArray identify(int timeoutMs = 10000)
    {
        const std::optional<KvSimFrame> answer = ask(0x20, 0, "DEVICE??", timeoutMs);
        return answer ? answer->data.left(answer->data.indexOf('\0')) : QByteArray();
    }
    // A whole update in two data packets; true when every request was answered.
    bool update(const QByteArray& image)
    {
        const int half = image.size() / 2;
        return ask(0x2F, 0) && ask(0x2E, 0, image.left(half)) && ask(0x2E, static_cast<uint32_t>(half), image.mid(half))
            && ask(0x2F, 0xFFFFFFFF);
    }

private:
    int fd = -1;
    sockaddr_in printer{};
};

// Asks for the identification until one comes, for up to a minute: the
// answer and how long after `since` it came.
std::pair<QByteArray, std::chrono::milliseconds> identifyOnceBack(FrameClient& client,
                                                                  std::chrono::steady_clock::time_point since)
{
    using namespace std::chrono;
    const steady_clock::time_point giveUp = steady_clock::now() + minutes(1);
    QByteArray answer;
    while (answer.isEmpty() && steady_clock::now() < giveUp)
        answer = client.identify(100);
    return {answer, duration_cast<milliseconds>(steady_clock::now() - since)};
}

// What the log's "recv" lines say the printer took: image data is command
// 0x002E, a memory write any command with data but the identification, the
// rate switch and the update's control.
struct FramesTaken {
    int imageData = 0;
    int memoryWrites = 0;
};

FramesTaken framesTaken(const QString& log)
{
    FramesTaken taken;
    for (const QByteArray& line : kvReadFile(log).split('\n')) {
        const QList<QByteArray> fields = line.split(' ');  // MS recv CMD PARA LEN HEX
        if (fields.size() < 6 || fields[1] != "recv")
            continue;
        const QByteArray& command = fields[2];
        taken.imageData += command == "0x002E";
        taken.memoryWrites += fields[4] != "0" && command != "0x0020" && command != "0x002B" && command != "0x002E"
            && command != "0x002F";
    }
    return taken;
}

const QByteArray kNamingImage = "firmware CORVANE-SIM-ID: Model-B 2.0\n the rest of it";

}  // namespace

TEST(SimPrinters, EachUdpPrinterAnswersOnItsOwnPortAndKeepsItsOwnUpdate)
{
    QTemporaryDir work;
    SimPrinters sims;
    ASSERT_TRUE(sims.startOnUdp(3, {"--count", "3", "--dump-dir", work.filePath("dumps"), "--log",
                                    work.filePath("wire.log")}));
    QStringList expected;
    for (int k = 0; k < 3; ++k)
        expected << QString("127.0.0.1:%1").arg(sims.base + k);
    EXPECT_EQ(sims.where, expected);

    // A test on port base+K reaches printer K and no other.
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const KvCliResult test = kvRunCli({"--net", sims.where[k], "test"});
        EXPECT_EQ(test.exitCode, 0) << test.messages.join('\n').toStdString();
        for (int other = 0; other < 3; ++other)
            EXPECT_EQ(framesReceived(work.filePath("wire.log.%1").arg(other), kIdentify), other <= k ? 1 : 0)
                << "printer " << other;
    }

    const QByteArray image = kvTestPattern(5000, 3);
    const KvCliResult update = kvRunCli({"--net", sims.where[1], "update", kvWriteFile(work.path(), "fw.bin", image)});
    EXPECT_EQ(update.exitCode, 0) << update.messages.join('\n').toStdString();
    EXPECT_EQ(kvReadFile(work.filePath("dumps/1/firmware-1.bin")), image);
    EXPECT_EQ(filesIn(work.filePath("dumps/0")), QStringList());
    EXPECT_EQ(filesIn(work.filePath("dumps/2")), QStringList());
}

TEST(SimPrinters, EachPseudoTerminalIsAPrinterOfItsOwn)
{
    QTemporaryDir work;
    SimPrinters sims;
    ASSERT_TRUE(sims.start({"--count", "2", "--pty", work.filePath("tty"), "--log", work.filePath("wire.log")}, 2));
    EXPECT_EQ(sims.where, (QStringList{work.filePath("tty0"), work.filePath("tty1")}));
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const KvCliResult test = kvRunCli({"--com", work.filePath("tty%1").arg(k), "test"});
        EXPECT_EQ(test.exitCode, 0) << test.messages.join('\n').toStdString();
        EXPECT_EQ(framesReceived(work.filePath("wire.log.%1").arg(k), kIdentify), 1);
    }
    // Each link goes with its printer.
    sims.stop();
    EXPECT_FALSE(QFileInfo::exists(work.filePath("tty0")));
    EXPECT_FALSE(QFileInfo::exists(work.filePath("tty1")));
}

TEST(SimPrinters, SIGUSR1RestartsEveryPrinterAndEachGoesOnAnswering)
{
    QTemporaryDir work;
    SimPrinters sims;
    ASSERT_TRUE(sims.start({"--count", "3", "--udp", "127.0.0.1:0", "--log", work.filePath("wire.log")}, 3));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        sims.signal(SIGUSR1);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(k);
            const QString log = work.filePath("wire.log.%1").arg(k);
            ASSERT_TRUE(waitForText(log, "restart power cycle", round + 1));
            const KvCliResult test = kvRunCli({"--net", sims.where[k], "test"});
            EXPECT_EQ(test.exitCode, 0) << test.messages.join('\n').toStdString();
        }
    }
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(kvReadFile(work.filePath("wire.log.%1").arg(k)).count("restart power cycle"), 2) << k;
}

TEST(SimPrinters, OnePrinterFallsSilentMidUpdateWhileTheOthersFinish)
{
    QTemporaryDir work;
    SimPrinters sims;
    constexpr int kAnswers = 6;
    ASSERT_TRUE(sims.startOnUdp(3, {"--count", "3", "--silent-after", QString::number(kAnswers), "--silent-printer",
                                    "1", "--dump-dir", work.filePath("dumps"), "--log", work.filePath("wire.log")}));
    // 64 packets of 256 bytes: the silent printer stops well before the end.
    const QByteArray image = kvTestPattern(64 * 256, 9);
    const QString firmware = kvWriteFile(work.path(), "fw.bin", image);
    std::vector<std::unique_ptr<KvCliProcess>> updates;
    for (int k = 0; k < 3; ++k) {
        // The one that goes silent is given up on sooner.
        const QStringList patience = k == 1 ? QStringList{"--retries", "3", "--reply-timeout", "500"} : QStringList();
        updates.push_back(std::make_unique<KvCliProcess>(QStringList{"--net", sims.where[k]} + patience
                                                         + QStringList{"update", firmware}));
    }
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const KvCliResult result = updates[k]->finish(120000);
        EXPECT_EQ(result.exitCode, k == 1 ? 1 : 0) << result.messages.join('\n').toStdString();
        EXPECT_EQ(kvReadFile(work.filePath("dumps/%1/firmware-1.bin").arg(k)), k == 1 ? QByteArray() : image);
    }
    // It answered the first requests of its update, then nothing.
    EXPECT_EQ(repliesSent(work.filePath("wire.log.1")), kAnswers);
}

TEST(SimPrinters, CountsAndPrinterNumbersOutsideTheRangeAreUsageErrors)
{
    QTemporaryDir work;
    struct Case {
        QStringList args;
        const char* named;  // the option the message blames
    };
    const Case cases[] = {
        {{"--count", "0"}, "--count"},
        {{"--count", "65"}, "--count"},
        {{"--count", "x"}, "--count"},
        {{"--count", "2", "--udp", "65535"}, "--udp"},
        {{"--count", "2", "--silent", "--silent-printer", "2"}, "--silent-printer"},
        {{"--count", "2", "--silent-printer", "0"}, "--silent-printer"},
        {{"--id-of", "1=Beta"}, "--id-of"},
        {{"--count", "3", "--never-return=1,3"}, "--never-return"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const KvCliResult run = kvRunProgram(kvTestSim(), c.args + QStringList{"--dump-dir", work.filePath("dumps")},
                                             30000);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
        EXPECT_TRUE(run.err.startsWith(QByteArray("corvane-printer-sim: ") + c.named)) << run.err.constData();
        EXPECT_FALSE(QFileInfo::exists(work.filePath("dumps"))) << "made folders before refusing";
    }
    // The largest count is played.
    SimPrinters most;
    EXPECT_TRUE(most.start({"--count", "64", "--udp", "127.0.0.1:0"}, 64));
}

TEST(SimUpdates, TheImagesIdentificationAnswersOnceTheRestartTimeIsOver)
{
    QTemporaryDir work;
    SimPrinters sims;
    constexpr int kRestartMs = 400;
    ASSERT_TRUE(sims.start({"--udp", "127.0.0.1:0", "--restart-ms", QString::number(kRestartMs), "--packet-size",
                            "512", "--log", work.filePath("wire.log")},
                           1));
    FrameClient client(sims.where[0]);
    EXPECT_EQ(client.identify(), QByteArray("CorvaneSim PaketSize:512"));
    const auto finishSent = std::chrono::steady_clock::now();
    ASSERT_TRUE(client.update(kNamingImage));
    const auto [answer, after] = identifyOnceBack(client, finishSent);
    EXPECT_EQ(answer, QByteArray("Model-B 2.0 PaketSize:512"));
    // Its silence began no sooner than the finish was sent.
    EXPECT_GE(after.count(), kRestartMs);
    const QString log = work.filePath("wire.log");
    EXPECT_GE(kvReadFile(log).count(" drop-restarting 0x0020 "), 1);
    EXPECT_EQ(framesTaken(log).imageData, 2);
    EXPECT_EQ(framesTaken(log).memoryWrites, 0);
}

TEST(SimUpdates, OnlyTheListedPrintersRefuseTheImageOrNeverReturn)
{
    QTemporaryDir work;
    SimPrinters sims;
    ASSERT_TRUE(sims.start({"--count", "3", "--udp", "127.0.0.1:0", "--id-of", "0=Alpha", "--id-of", "1=Beta",
                            "--id-of", "2=Gamma", "--refuse-image=1", "--never-return=2", "--restart-ms", "100",
                            "--log", work.filePath("wire.log")},
                           3));
    const QByteArray names[] = {"Alpha", "Beta", "Gamma"};
    std::vector<std::unique_ptr<FrameClient>> clients;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        clients.push_back(std::make_unique<FrameClient>(sims.where[k]));
        EXPECT_EQ(clients[k]->identify(), names[k]);
        ASSERT_TRUE(clients[k]->update(kNamingImage)) << "every printer acknowledges the whole update";
    }
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(identifyOnceBack(*clients[0], now).first, QByteArray("Model-B 2.0"));
    EXPECT_EQ(identifyOnceBack(*clients[1], now).first, QByteArray("Beta"));

    // Printer 2 takes the request in and answers nothing.
    const QString gone = work.filePath("wire.log.2");
    clients[2]->send(0x20, 0, "DEVICE??");
    ASSERT_TRUE(waitForText(gone, " drop-gone 0x0020 ", 1));
    EXPECT_EQ(kvReadFile(gone).count(" send 0x0020 "), 1) << "only the answer before the update";
    EXPECT_FALSE(clients[2]->reply(0));
    // A power cycle brings it back as it was.
    sims.signal(SIGUSR1);
    ASSERT_TRUE(waitForText(gone, "restart power cycle", 1));
    EXPECT_EQ(clients[2]->identify(), QByteArray("Gamma"));
}

TEST(SimUpdates, OnlyTheListedPrinterStoresTheLastByteOfEachWriteInverted)
{
    QTemporaryDir work;
    SimPrinters sims;
    ASSERT_TRUE(sims.start({"--count", "3", "--udp", "127.0.0.1:0", "--corrupt-writes=1", "--log",
                            work.filePath("wire.log")},
                           3));
    const QByteArray glyphs = kvTestPattern(128, 5);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        FrameClient client(sims.where[k]);
        ASSERT_TRUE(client.ask(0x2D, 0x1000, glyphs.left(64)));
        ASSERT_TRUE(client.ask(0x2D, 0x1040, glyphs.mid(64)));
        const std::optional<KvSimFrame> back = client.ask(0x2C, 0x1000);
        ASSERT_TRUE(back);
        QByteArray expected = glyphs;
        if (k == 1) {
            expected[63] = static_cast<char>(~expected[63]);
            expected[127] = static_cast<char>(~expected[127]);
        }
        EXPECT_EQ(back->data.left(128), expected);
        const FramesTaken taken = framesTaken(work.filePath("wire.log.%1").arg(k));
        EXPECT_EQ(taken.memoryWrites, 2);
        EXPECT_EQ(taken.imageData, 0);
    }
}
