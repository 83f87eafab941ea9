// corvane-cli search against one simulator process that plays three
// printers behind a veth pair: each is listed with its own name and MAC at
// the one address, and each answers on its own port there. The test first
// moves into a network namespace of its own (only loopback), so nothing it
// sends can reach a real interface or another test's links.

#include "KvCliRun.h"
#include "KvTestQt.h"
#include "NamespacedPrinter.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sched.h>

namespace {

class SimSearch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { inOwnNamespace = ::unshare(CLONE_NEWNET) == 0 && sh("ip link set lo up"); }
    void SetUp() override
    {
        if (!inOwnNamespace || !onlyLoopback())
            GTEST_SKIP() << "no network namespace of our own";
    }
    void TearDown() override
    {
        printers.reset();
        sh("ip link del cvM 2>/dev/null");
    }

    static bool inOwnNamespace;
    std::unique_ptr<NamespacedPrinter> printers;
};

bool SimSearch::inOwnNamespace = false;

}  // namespace

TEST_F(SimSearch, EachPrinterOfOneProcessIsListedWithItsNameAndMacAndAnswersOnItsPort)
{
    QTemporaryDir work;
    const QString log = work.filePath("wire.log");
    ASSERT_TRUE(sh("ip link add cvM type veth peer name cvMp"));
    printers = std::make_unique<NamespacedPrinter>("cvMp", "10.79.1.2", "Demo", "00-1B-2C-3D-4E-5F",
                                                   "--count 3 --udp 0.0.0.0:5100 --log '" + log.toStdString() + "'");
    ASSERT_TRUE(printers->ready);
    ASSERT_TRUE(sh("ip addr add 10.79.1.1/24 dev cvM && ip link set cvM up"));

    const KvCliResult search = kvRunCli({"search", "--timeout", "1000"});
    EXPECT_EQ(search.exitCode, 0) << search.messages.join('\n').toStdString();
    QStringList lines = QString::fromUtf8(search.out).split('\n', Qt::SkipEmptyParts);
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"10.79.1.1\t00-1B-2C-3D-4E-5F\t10.79.1.2\tDemo-1",
                                  "10.79.1.1\t00-1B-2C-3D-4E-60\t10.79.1.2\tDemo-2",
                                  "10.79.1.1\t00-1B-2C-3D-4E-61\t10.79.1.2\tDemo-3"}));

    // The reply names no port: Demo-3 is reached at the address the search
    // heard and the port the operator knows, 5100 + 2.
    const KvCliResult test = kvRunCli({"--net", "10.79.1.2:5102", "test"});
    EXPECT_EQ(test.exitCode, 0) << test.messages.join('\n').toStdString();
    EXPECT_TRUE(kvReadFile(log + ".2").contains(" recv 0x0020 "));
    EXPECT_FALSE(kvReadFile(log + ".0").contains(" recv 0x0020 "));
}
