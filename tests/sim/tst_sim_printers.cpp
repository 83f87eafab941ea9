// Several printers in one corvane-printer-sim process (--count), driven by
// corvane-cli over loopback UDP and pseudo-terminals: each printer answers
// on its own port or line, keeps what it receives in its own folder and
// logs its own frames, and one can be made to fall silent mid-update while
// the others finish.

#include "KvCliRun.h"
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

#include <csignal>
#include <memory>

#include <sys/types.h>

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
