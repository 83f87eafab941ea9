// A printer's name is looked up by the worker that runs the operation,
// never on the window's thread: with a name server that never answers, the
// lookup takes the resolver's whole time-out while the window goes on
// answering. The test runs itself again in a mount namespace of its own,
// whose resolv.conf points at that silent server.

#include "KvCliRun.h"
#include "KvSilentNameServer.h"
#include "KvTestQt.h"
#include "NamespacedPrinter.h"
#include "WindowTestSupport.h"
#include "widget.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr char kInsideNamespace[] = "CORVANE_TEST_SILENT_RESOLVER";
constexpr char kSlowName[] = "slowname.corvane.test";
constexpr int kResolverTimeoutS = 5;

// Runs this test again where /etc/resolv.conf asks 127.0.0.1 once and
// waits kResolverTimeoutS for the answer; the test's result is that run's.
void runWithSilentResolver()
{
    if (kvRunProgram("unshare", {"--mount", "true"}).exitCode != 0)
        GTEST_SKIP() << "no mount namespace of our own for a resolv.conf of the test's";
    QTemporaryDir dir;
    const QString resolvConf = kvWriteFile(
        dir.path(), "resolv.conf",
        QStringLiteral("nameserver 127.0.0.1\noptions timeout:%1 attempts:1\n").arg(kResolverTimeoutS).toLatin1());
    QProcess inner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kInsideNamespace, "1");
    inner.setProcessEnvironment(environment);
    inner.setProcessChannelMode(QProcess::MergedChannels);
    inner.start("unshare", {"--mount", "sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$@\"", resolvConf,
                            QCoreApplication::applicationFilePath(), "--gtest_filter=WindowLookup.*"});
    ASSERT_TRUE(inner.waitForFinished(120000)) << "the inner run did not end";
    const QByteArray output = inner.readAll();
    std::fputs(output.constData(), stdout);
    EXPECT_EQ(inner.exitCode(), 0);
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << "the inner run passed no test";
}

}  // namespace

TEST(WindowLookup, AFiveSecondNameLookupLeavesTheWindowAnswering)
{
    if (!onlyLoopback())
        GTEST_SKIP() << "not inside a private network namespace";
    if (qEnvironmentVariableIsEmpty(kInsideNamespace)) {
        runWithSilentResolver();
        return;
    }
    KvSilentNameServer nameServer;
    ASSERT_TRUE(nameServer.isListening()) << "cannot listen on 127.0.0.1:53";
    Widget window;
    window.show();
    useNetwork(window, kSlowName, "5100");

    // A timer every 10 ms: the longest gap between two of its runs is how
    // late the window answered anything meanwhile.
    QElapsedTimer sinceTick;
    qint64 worstDelayMs = 0;
    QTimer tick;
    tick.setInterval(10);
    QObject::connect(&tick, &QTimer::timeout, [&] { worstDelayMs = std::max(worstDelayMs, sinceTick.restart()); });
    QElapsedTimer operation;
    operation.start();
    sinceTick.start();
    tick.start();
    ASSERT_TRUE(runOperation(window, "btnDebugTest", 60000));
    tick.stop();
    const qint64 operationMs = operation.elapsed();

    EXPECT_TRUE(nameServer.waitForQuestions({kSlowName}, 1000)) << "the name was never asked for";
    EXPECT_GE(operationMs, (kResolverTimeoutS - 1) * 1000) << "the lookup did not wait for the resolver";
    EXPECT_TRUE(window.statusMessage().contains(QStringLiteral("Open Port Failed")))
        << window.statusMessage().toStdString();
    std::printf("worst event-loop delay during a %d s name lookup: %lld ms\n", kResolverTimeoutS,
                static_cast<long long>(worstDelayMs));
    EXPECT_LT(worstDelayMs, 1000);
}
