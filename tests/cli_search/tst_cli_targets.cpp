// Where corvane-cli may send: a printer's address names one printer. A
// simulated printer on 10.77.3.2/24 listens on all its addresses behind a
// veth pair; pointed at its subnet's broadcast address (or the limited
// broadcast, a multicast group, the wildcard), an update is refused before
// anything is sent, and the printer sees nothing. Pointed at the printer
// itself, the same command reaches it, so the silence means something.

#include "KvCliRun.h"
#include "KvTestData.h"
#include "KvTestQt.h"
#include "NamespacedPrinter.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>

namespace {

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
        printer = std::make_unique<NamespacedPrinter>("cvUp", "10.77.3.2", "Target", "00-1B-2C-3D-4E-5F",
                                                      "--udp 0.0.0.0:5100 --log '" + wireLog.toStdString() + "'");
        ASSERT_TRUE(printer->ready);
        ASSERT_TRUE(sh("ip addr add 10.77.3.1/24 dev cvU && ip link set cvU up"));
    }
    void TearDown() override
    {
        printer.reset();
        sh("ip link del cvU 2>/dev/null");
    }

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
        ASSERT_FALSE(result.messages.isEmpty());
        EXPECT_EQ(result.messages.last(),
                  QString("Open Port Failed %1:5100: refused: %1 %2").arg(c.address, c.why));
    }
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
    const KvCliResult plain = kvRunCli({"--net", "no-such.invalid", "--log", log, "test"});
    EXPECT_EQ(plain.exitCode, 1);
    ASSERT_FALSE(plain.messages.isEmpty());
    EXPECT_EQ(plain.messages.last(), "Open Port Failed no-such.invalid:5100: no IPv4 address for no-such.invalid");

    const KvCliResult json = kvRunCli({"--net", "no-such.invalid:5101", "--json", "--log", log, "test"});
    EXPECT_EQ(json.exitCode, 1);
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
    ASSERT_EQ(lines.size(), 2);
    for (const QByteArray& line : lines) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        EXPECT_EQ(record.value("result").toString(), "failed");
        EXPECT_EQ(record.value("stage").toString(), "open");
        EXPECT_TRUE(record.value("port").toString().startsWith("no-such.invalid:510"));
    }
}

}  // namespace
