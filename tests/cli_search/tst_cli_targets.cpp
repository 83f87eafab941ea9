// Where corvane-cli may send: a printer's address names one printer. A
// simulated printer on 10.77.3.2/24 listens on all its addresses behind a
// veth pair; pointed at its subnet's broadcast address (or the limited
// broadcast, a multicast group, the wildcard), an update is refused before
// anything is sent, and the printer sees nothing. Pointed at the printer
// itself, the same command reaches it, so the silence means something.

#include "KvCliRun.h"
#include "KvSilentNameServer.h"
#include "KvSimChild.h"
#include "KvTestData.h"
#include "KvTestQt.h"
#include "NamespacedPrinter.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Checks which targets corvane-cli refuses or fails to open, and what it reports and logs then.
// The CliTargets fixture enters a private network namespace once and gives each test a fresh
// printer, log file and firmware file. The CliNames tests do not enter a namespace themselves:
// they skip unless the process sees only loopback, so they run after the fixture in the same
// process or when the caller provides such a namespace. That also requires TearDown to remove the
// fixture's link.
class CliTargets : public ::testing::Test {
protected:
    static void SetUpTestSuite() { inOwnNamespace = ::unshare(CLONE_NEWNET) == 0 && sh("ip link set lo up"); }
    void SetUp() override
    {
        if (!inOwnNamespace || !onlyLoopback())
            GTEST_SKIP() << "no network namespace of our own";
        ASSERT_TRUE(work.isValid());
        wireLog = work.filePath("wire.log");
        firmware = kvWriteFile(work.path(), "fw.bin", kvTestPattern(2048, 5));
        ASSERT_TRUE(sh("ip link add cvU type veth peer name cvUp"));
        // The single quotes are for the shell that starts the simulator, as the extra options are
        // pasted into its command line unchanged.
        printer = std::make_unique<NamespacedPrinter>("cvUp", "10.77.3.2", "Target", "00-1B-2C-3D-4E-5F",
                                                      "--udp 0.0.0.0:5100 --log '" + wireLog.toStdString() + "'");
        ASSERT_TRUE(printer->ready);
        ASSERT_TRUE(sh("ip addr add 10.77.3.1/24 dev cvU && ip link set cvU up"));
    }
    void TearDown() override
    {
        // Resetting the pointer ends the simulator and waits for it, so nothing uses the link or
        // writes the log while they are removed. TearDown also runs after a skipped SetUp, when
        // the pointer is still null and reset does nothing.
        printer.reset();
        sh("ip link del cvU 2>/dev/null");
    }

    // Counts the "recv " entries in the simulator's log. A log that cannot be opened counts as 0,
    // so a zero means something only together with the later update that must raise it.
    int framesAtPrinter() const
    {
        QFile log(wireLog);
        if (!log.open(QIODevice::ReadOnly))
            return 0;
        return int(log.readAll().count("recv "));
    }

    static bool inOwnNamespace;
    QTemporaryDir work;
    QString wireLog;
    QString firmware;
    std::unique_ptr<NamespacedPrinter> printer;
};

bool CliTargets::inOwnNamespace = false;

TEST_F(CliTargets, AnAddressThatIsNoSinglePrinterIsRefusedAndNothingIsSent)
{
    struct Case {
        const char* address;
        const char* why;
    };
    const Case cases[] = {
        {"10.77.3.255", "is the broadcast address of a local network"},
        {"255.255.255.255", "is the broadcast address of every local network"},
        {"224.0.0.1", "is a multicast address"},
        {"239.255.255.250", "is a multicast address"},
        {"0.0.0.0", "is the wildcard address, not a printer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const KvCliResult result = kvRunCli({"--net", QString(c.address) + ":5100", "update", firmware});
        EXPECT_EQ(result.exitCode, 1);
        // Guards the call to last() below, which needs a non-empty list.
        ASSERT_FALSE(result.messages.isEmpty());
        EXPECT_EQ(result.messages.last(),
                  QString("Open Port Failed %1:5100: refused: %1 %2").arg(c.address, c.why));
    }
    // The log grows over the whole test, so this one check covers all the refused cases and must
    // come before the direct update.
    EXPECT_EQ(framesAtPrinter(), 0) << "the printer received a frame";

    // The same update to the printer's own address reaches it.
    const KvCliResult direct = kvRunCli({"--net", "10.77.3.2:5100", "update", firmware});
    EXPECT_EQ(direct.exitCode, 0) << qPrintable(direct.messages.join(" | "));
    EXPECT_GT(framesAtPrinter(), 0);
}

TEST(CliNames, ANameThatResolvesToNothingEndsInAFailedOpenWithItsRecord)
{
    // Resolving may ask a name server: only where nothing leaves the machine.
    if (!onlyLoopback())
        GTEST_SKIP() << "not inside a private network namespace";
    QTemporaryDir dir;
    const QString log = dir.filePath("operations.log");
    // No port is given here, and the message below shows that 5100 is filled in.
    const KvCliResult plain = kvRunCli({"--net", "no-such.invalid", "--log", log, "test"});
    EXPECT_EQ(plain.exitCode, 1);
    ASSERT_FALSE(plain.messages.isEmpty());
    EXPECT_EQ(plain.messages.last(), "Open Port Failed no-such.invalid:5100: no IPv4 address for no-such.invalid");

    const KvCliResult json = kvRunCli({"--net", "no-such.invalid:5101", "--json", "--log", log, "test"});
    EXPECT_EQ(json.exitCode, 1);
    // Trimming first removes the final newline; without it the last piece of the split would be
    // empty instead of the result line.
    const QJsonObject result = QJsonDocument::fromJson(json.out.trimmed().split('\n').last()).object();
    EXPECT_EQ(result.value("type").toString(), "result");
    EXPECT_EQ(result.value("exit_status").toInt(), 1);
    EXPECT_EQ(result.value("outcome").toString(), "failed");
    EXPECT_EQ(result.value("stage").toString(), "open");
    EXPECT_EQ(result.value("reason").toString(), "no IPv4 address for no-such.invalid");

    // One record for each run, saying the same.
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    // Both runs were given the same log, so the second must have added its record without
    // replacing the first.
    ASSERT_EQ(lines.size(), 2);
    for (const QByteArray& line : lines) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(record.value("result").toString(), "failed");
        EXPECT_EQ(record.value("stage").toString(), "open");
        // The shortened prefix fits both runs, whose ports are 5100 and 5101.
        EXPECT_TRUE(record.value("port").toString().startsWith("no-such.invalid:510"));
    }
}

}  // namespace

namespace {

}  // namespace

TEST(CliNames, CtrlCEndsALineRunAtOnceWhilePrintersNamesAreStillLookedUp)
{
    // The resolver asks our silent name server, never one beyond loopback.
    if (!onlyLoopback())
        GTEST_SKIP() << "not inside a private network namespace";
    // A trial run: making a mount namespace needs privileges, and without one the bind mount below
    // could not be kept private.
    if (kvRunProgram("unshare", {"--mount", "true"}).exitCode != 0)
        GTEST_SKIP() << "no mount namespace of our own for a resolv.conf of the test's";
    KvSilentNameServer nameServer;
    if (!nameServer.isListening())
        GTEST_SKIP() << "cannot listen on 127.0.0.1:53";
    QTemporaryDir dir;
    // Each lookup waits 30 s for every one of its 5 attempts.
    const QString resolvConf =
        kvWriteFile(dir.path(), "resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:5\n");
    KvSimChild printer(kvSimUdpArgs());
    ASSERT_TRUE(printer.isListening());
    const QStringList names = {"slowname-a.corvane.test", "slowname-b.corvane.test"};
    const QString log = dir.filePath("line.log");
    // The bind mount is made in a mount namespace of its own, so the machine's resolv.conf stays
    // as it is for everyone else. In the shell, $0 is the resolv.conf path and "$@" the client
    // with its arguments. exec replaces the shell with the client, so the interrupt goes to the
    // client itself.
    KvCliProcess cli("unshare", {"--mount", "sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"",
                                 resolvConf, kvTestCli(), "--net", names[0] + ":5100", "--net", names[1] + ":5100",
                                 "--net", printer.address(), "--json", "--log", log, "test"});
    ASSERT_TRUE(cli.isStarted());
    // The server stays silent, so one lookup can last 5 x 30 = 150 s. Both questions can arrive
    // within the limit only if the second lookup does not wait for the first.
    ASSERT_TRUE(nameServer.waitForQuestions(names, 30000)) << "the names were not looked up side by side";

    cli.interrupt();
    const KvCliResult result = cli.finish(60000);
    ASSERT_TRUE(result.finished) << "Ctrl-C waited for the resolver";
    EXPECT_EQ(result.exitCode, 1);
    int cancelled = 0;
    for (const QByteArray& line : result.out.split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // Only the two slow names are counted. The third target is a working printer, and its
        // outcome depends on how far it got before the interrupt.
        if (object.value("type").toString() == "result" && object.value("target").toString().startsWith("slowname-"))
            cancelled += object.value("outcome").toString() == "cancelled"
                         && object.value("stage").toString() == "open";
    }
    EXPECT_EQ(cancelled, 2) << result.out.toStdString();
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // One record for each of the three targets: cancelled ones are logged as well.
    EXPECT_EQ(file.readAll().count('\n'), 3);
}

TEST(CliNames, ManyNamesThatResolveToNothingEachFailEveryAttemptAndTheRunEnds)
{
    if (!onlyLoopback())
        GTEST_SKIP() << "not inside a private network namespace";
    QStringList args;
    for (int i = 0; i < 30; ++i)
        args << "--net" << QString("no-such-%1.invalid").arg(i);
    // The first attempt plus 100 retries makes 101 attempts for each name, so 30 names give 3030
    // failed opens in one run.
    const KvCliResult result = kvRunCli(args + QStringList{"--retry-failed", "100", "--json", "test"});
    ASSERT_TRUE(result.finished);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 1);
    int results = 0;
    // Overwritten by each non-empty line, so after the loop it holds the final one, which must be
    // the summary.
    QJsonObject last;
    for (const QByteArray& line : result.out.split('\n')) {
        if (line.isEmpty())
            continue;
        last = QJsonDocument::fromJson(line).object();
        if (last.value("type").toString() == "result") {
            ++results;
            EXPECT_EQ(last.value("attempts").toInt(), 101);
        }
    }
    EXPECT_EQ(results, 30);
    EXPECT_EQ(last.value("type").toString(), "summary");
    EXPECT_EQ(last.value("failed").toInt(), 30);
}
