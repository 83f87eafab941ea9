// corvane-cli search over real interfaces: two veth pairs on two subnets,
// a simulated printer in its own namespace behind each. The test first
// moves into a network namespace of its own (only loopback), so nothing it
// sends can reach a real interface or another test's links.

#include "KvCliRun.h"
#include "NamespacedPrinter.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <sched.h>

namespace {

// Runs corvane-cli as a separate process against simulated printers and checks its exit code, its
// text lines and its JSON lines. The suite enters a private network namespace once, and child
// processes started afterwards inherit it. Each test then builds the veth links it needs, and
// TearDown deletes them, because SetUp skips a test that sees any interface besides loopback.
// startTwoPrinters gives a test two answering printers; other tests leave a link without a
// printer, or have no link at all. The --found tests go on from the search to running an operation
// on what it reported.
class CliSearch : public ::testing::Test {
protected:
    // unshare needs privileges the test run may lack, so its result is kept for SetUp instead of
    // failing here. A new network namespace starts with its loopback down, hence the second
    // command.
    static void SetUpTestSuite()
    {
        inOwnNamespace = ::unshare(CLONE_NEWNET) == 0 && sh("ip link set lo up");
    }
    void SetUp() override
    {
        // Besides a failed unshare, this catches a link left over from an earlier test, which
        // would add a network to the search.
        if (!inOwnNamespace || !onlyLoopback())
            GTEST_SKIP() << "no network namespace of our own";
    }
    // Deleting one end of a veth pair removes the other end too, even one that was moved into a
    // printer's namespace. Errors are dropped because a test may have made only one pair or none.
    void TearDown() override { sh("ip link del cvS 2>/dev/null; ip link del cvT 2>/dev/null"); }

    // Printers on 10.78.1.2 (named) and 10.78.2.2 (no name), reached from
    // 10.78.1.1 and 10.78.2.1.
    // simOptions: the printers' further options, e.g. where their port listens.
    void startTwoPrinters(const std::string& simOptions = std::string())
    {
        // Both pairs must exist first: each NamespacedPrinter moves its end of a pair by name into
        // its own namespace.
        ASSERT_TRUE(sh("ip link add cvS type veth peer name cvSp && ip link add cvT type veth peer name cvTp"));
        named = std::make_unique<NamespacedPrinter>("cvSp", "10.78.1.2", "LinePrinter 7", "00-1B-2C-3D-4E-5F",
                                                    simOptions + " --id 'Model S'");
        // The empty name and the MAC written with colons are deliberate input: the search lists
        // this printer by its address and writes the MAC with dashes.
        unnamed = std::make_unique<NamespacedPrinter>("cvTp", "10.78.2.2", "", "02:00:00:00:00:0B",
                                                      simOptions + " --id 'Model T'");
        ASSERT_TRUE(named->ready && unnamed->ready);
        // Each /24 address also gives our side a route to its subnet, so each printer is reached
        // through its own link.
        ASSERT_TRUE(sh("ip addr add 10.78.1.1/24 dev cvS && ip link set cvS up"
                       " && ip addr add 10.78.2.1/24 dev cvT && ip link set cvT up"));
    }

    // Static because the namespace belongs to the whole process and is entered once, before the
    // first fixture object exists.
    static bool inOwnNamespace;
    std::unique_ptr<NamespacedPrinter> named, unnamed;
};

bool CliSearch::inOwnNamespace = false;

// The two printers may answer in either order, so lines are sorted before they are compared.
// Skipping empty parts drops the piece after the last newline.
QStringList sortedLines(const QByteArray& out)
{
    QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

// Keeps the order of the output, so callers can take the last object as the closing result. A line
// that is no JSON object fails the test but still adds an empty object, so the count stays that of
// the non-empty lines.
QList<QJsonObject> jsonLines(const QByteArray& out)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line);
        EXPECT_TRUE(document.isObject()) << line.constData();
        objects << document.object();
    }
    return objects;
}

}  // namespace

TEST_F(CliSearch, PrintsEachPrinterOnceWithTheLocalAddressThatFoundIt)
{
    startTwoPrinters();
    const KvCliResult plain = kvRunCli({"search", "--timeout", "1000"});
    EXPECT_EQ(plain.exitCode, 0) << plain.messages.join('\n').toStdString();
    // Every printer answers each query; it is listed once. A printer without
    // a name goes by its address.
    EXPECT_EQ(sortedLines(plain.out), (QStringList{"10.78.1.1\t00-1B-2C-3D-4E-5F\t10.78.1.2\tLinePrinter 7",
                                                   "10.78.2.1\t02-00-00-00-00-0B\t10.78.2.2\t10.78.2.2"}));

    const KvCliResult json = kvRunCli({"--json", "search", "--timeout", "1000"});
    EXPECT_EQ(json.exitCode, 0);
    const QList<QJsonObject> objects = jsonLines(json.out);
    // Two printer lines and one result line. This is an ASSERT because the code below indexes the
    // list.
    ASSERT_EQ(objects.size(), 3);
    QStringList printers;
    // Only the first two objects are printers, in either order, so each is flattened to a text and
    // sorted.
    for (int i = 0; i < 2; ++i) {
        const QJsonObject& p = objects[i];
        EXPECT_EQ(p.value("type").toString(), "printer");
        printers << p.value("local_address").toString() + ' ' + p.value("mac").toString() + ' '
                + p.value("address").toString() + ' ' + p.value("name").toString();
    }
    printers.sort();
    EXPECT_EQ(printers, (QStringList{"10.78.1.1 00-1B-2C-3D-4E-5F 10.78.1.2 LinePrinter 7",
                                     "10.78.2.1 02-00-00-00-00-0B 10.78.2.2 10.78.2.2"}));
    const QJsonObject result = objects.last();
    EXPECT_EQ(result.value("type").toString(), "result");
    EXPECT_EQ(result.value("command").toString(), "search");
    EXPECT_EQ(result.value("printers").toInt(), 2);
    EXPECT_TRUE(result.value("success").toBool());
}

TEST_F(CliSearch, AHostWithoutANetworkCannotSearch)
{
    // Only loopback: the query cannot go out anywhere.
    const KvCliResult plain = kvRunCli({"search"});
    const QString said = plain.messages.join('\n');
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_TRUE(plain.out.isEmpty()) << plain.out.constData();
    EXPECT_TRUE(said.contains("Search Failed: no usable network")) << said.toStdString();
    const KvCliResult json = kvRunCli({"search", "--json"});
    const QList<QJsonObject> objects = jsonLines(json.out);
    ASSERT_EQ(objects.size(), 1);
    // The default of -1 tells a missing key from a printer count that really is 0.
    EXPECT_EQ(objects[0].value("printers").toInt(-1), 0);
    EXPECT_EQ(objects[0].value("exit_status").toInt(-1), 1);
    EXPECT_EQ(objects[0].value("reason").toString(), "no usable network");
}

TEST_F(CliSearch, ANetworkWhereNoPrinterAnswersIsNoFailure)
{
    // The far end stays in our namespace and is also set up, since a veth link has carrier only
    // with both ends up. The network is then usable, but nothing on it answers.
    ASSERT_TRUE(sh("ip link add cvS type veth peer name cvSp && ip addr add 10.78.1.1/24 dev cvS"
                   " && ip link set cvS up && ip link set cvSp up"));
    const KvCliResult plain = kvRunCli({"search", "--timeout", "1000"});
    const QString said = plain.messages.join('\n');
    EXPECT_EQ(plain.exitCode, 0) << said.toStdString();
    EXPECT_TRUE(plain.out.isEmpty()) << plain.out.constData();
    EXPECT_TRUE(said.contains("No printer answered")) << said.toStdString();
    EXPECT_FALSE(said.contains("Failed")) << said.toStdString();
}

TEST_F(CliSearch, CtrlCEndsTheSearchPromptly)
{
    startTwoPrinters();
    // The timeout is far longer than the wait allowed below, so a prompt end must come from the
    // interrupt.
    KvCliProcess cli({"--json", "search", "--timeout", "30000"});
    ASSERT_TRUE(cli.isStarted());
    // Under way once the first printer is reported.
    ASSERT_TRUE(cli.waitForOutput("\"printer\""));

    QElapsedTimer sinceInterrupt;
    sinceInterrupt.start();
    cli.interrupt();
    const KvCliResult ended = cli.finish(10000);
    ASSERT_TRUE(ended.finished);
    EXPECT_LT(sinceInterrupt.elapsed(), 3000) << "the search ran on instead of stopping";
    EXPECT_FALSE(ended.crashed);
    // A cancelled search exits with 1 even though a printer had already been reported.
    EXPECT_EQ(ended.exitCode, 1);
    const QByteArray out = ended.out;
    const QJsonObject result = jsonLines(out).last();
    EXPECT_EQ(result.value("type").toString(), "result");
    EXPECT_TRUE(result.value("cancelled").toBool());
}

// ---------------------------------------------------------------- --found

TEST_F(CliSearch, FoundRunsTheOperationOnEveryPrinterThatAnswered)
{
    // Their printer ports listen on the veth addresses the search reports.
    startTwoPrinters("--udp 0.0.0.0:5100");
    const KvCliResult run = kvRunCli({"--found", "--timeout", "1000", "--json", "test"});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString() << run.err.toStdString();
    QStringList identified;
    for (const QJsonObject& object : jsonLines(run.out)) {
        if (object.value("type").toString() == "result")
            identified << object.value("target").toString() + ' ' + object.value("printer").toString();
    }
    identified.sort();
    EXPECT_EQ(identified, (QStringList{"10.78.1.2:5100 Model S", "10.78.2.2:5100 Model T"}));
    EXPECT_EQ(jsonLines(run.out).last().value("succeeded").toInt(), 2);
}

TEST_F(CliSearch, FoundWithNoPrinterAnsweringSendsNothingAndFails)
{
    ASSERT_TRUE(sh("ip link add cvS type veth peer name cvSp && ip addr add 10.78.1.1/24 dev cvS"
                   " && ip link set cvS up && ip link set cvSp up"));
    const KvCliResult run = kvRunCli({"--found", "--timeout", "1000", "test"});
    // A plain search without answers exits with 0, but here an operation was asked for and had no
    // target.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.messages.contains("corvane-cli: no printer answered the search")) << run.err.toStdString();
    // No port was even opened, so the run ended before the operation began.
    EXPECT_FALSE(run.err.contains("Opening Port")) << run.err.toStdString();
}
