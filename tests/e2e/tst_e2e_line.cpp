// corvane-cli line mode: one command, many simulated printers at once, each
// with its own result, record and file.

#include "KvE2eSupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {

// Failures come quickly: a few short attempts instead of 20 x 1100 ms.
const QStringList kQuickRetries = {"--retries", "3", "--reply-timeout", "150"};

QList<QJsonObject> jsonLines(const QByteArray& text)
{
    QList<QJsonObject> objects;
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty())
            objects << QJsonDocument::fromJson(line).object();
    return objects;
}

QList<QJsonObject> logLines(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? jsonLines(file.readAll()) : QList<QJsonObject>();
}

// The objects of one type, by their target.
QMap<QString, QJsonObject> byTarget(const QList<QJsonObject>& objects, const QString& type)
{
    QMap<QString, QJsonObject> found;
    for (const QJsonObject& object : objects)
        if (object.value("type").toString() == type)
            found.insert(object.value("target").toString(), object);
    return found;
}

QJsonObject lastOfType(const QList<QJsonObject>& objects, const QString& type)
{
    for (auto it = objects.crbegin(); it != objects.crend(); ++it)
        if (it->value("type").toString() == type)
            return *it;
    return QJsonObject();
}

QList<QJsonObject> linesFor(const QList<QJsonObject>& lines, const QString& target)
{
    QList<QJsonObject> found;
    for (const QJsonObject& line : lines)
        if (line.value("target").toString() == target)
            found << line;
    return found;
}

// Several printers, each its own simulator on a free loopback port.
std::vector<std::unique_ptr<KvE2eSim>> startPrinters(int count, const QStringList& extraArgs = {})
{
    std::vector<std::unique_ptr<KvE2eSim>> printers;
    for (int i = 0; i < count; ++i)
        printers.push_back(std::make_unique<KvE2eSim>(extraArgs + QStringList{"--id", QString("Model %1").arg(i)}));
    return printers;
}

QStringList netOptions(const std::vector<std::unique_ptr<KvE2eSim>>& printers)
{
    QStringList args;
    for (const auto& printer : printers)
        args << "--net" << printer->address();
    return args;
}

// A UDP port on 127.0.0.1 that nothing listens on: one a simulator had.
QString abandonedAddress()
{
    KvE2eSim gone;
    const QString address = gone.address();
    gone.stop();
    return address;
}

}  // namespace

TEST(LineCli, EveryPrinterGetsTheImageAndItsOwnResultAndRecord)
{
    QTemporaryDir dir;
    const QByteArray image = kvTestPattern(256 * 40 + 17, 25);
    const QString firmware = kvWriteFile(dir.path(), "fw.bin", image);
    const QString log = dir.filePath("line.log");
    auto printers = startPrinters(3);
    KvE2eSim silent({"--silent"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    ASSERT_TRUE(silent.isRunning());
    const QString nobody = abandonedAddress();

    const KvCliResult result = kvRunCli(netOptions(printers) + QStringList{"--net", silent.address(), "--net", nobody}
                                        + kQuickRetries + QStringList{"--json", "--log", log, "update", firmware});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());
    ASSERT_TRUE(silent.stop());

    EXPECT_EQ(result.exitCode, 1);
    const QList<QJsonObject> objects = jsonLines(result.out);
    const QMap<QString, QJsonObject> results = byTarget(objects, "result");
    ASSERT_EQ(results.size(), 5);
    for (size_t i = 0; i < printers.size(); ++i) {
        const QJsonObject r = results.value(printers[i]->address());
        EXPECT_EQ(r.value("outcome").toString(), "succeeded") << printers[i]->address().toStdString();
        EXPECT_EQ(r.value("printer").toString(), QString("Model %1").arg(i));
        EXPECT_TRUE(printers[i]->dump("firmware-1.bin") == image);
    }
    // The silent printer never answered its identification: nothing of the
    // image was sent to it.
    EXPECT_EQ(results.value(silent.address()).value("outcome").toString(), "failed");
    EXPECT_EQ(results.value(silent.address()).value("stage").toString(), "exchange");
    for (const KvSimLogLine& frame : silent.framesReceived())
        EXPECT_NE(frame.cmd, 0x2E) << "image data sent to a printer that was never identified";
    EXPECT_EQ(results.value(nobody).value("outcome").toString(), "failed");
    // Every message names its printer.
    for (const QJsonObject& object : objects) {
        const bool isSummary = object.value("type").toString() == "summary";
        EXPECT_TRUE(isSummary || !object.value("target").toString().isEmpty());
    }

    const QJsonObject summary = objects.last();
    EXPECT_EQ(summary.value("type").toString(), "summary");
    EXPECT_EQ(summary.value("succeeded").toInt(), 3);
    EXPECT_EQ(summary.value("failed").toInt(), 2);
    EXPECT_EQ(summary.value("exit_status").toInt(), 1);

    // The record says which printer got which image.
    const QList<QJsonObject> lines = logLines(log);
    ASSERT_EQ(lines.size(), 5);
    for (size_t i = 0; i < printers.size(); ++i) {
        const QList<QJsonObject> own = linesFor(lines, printers[i]->address());
        ASSERT_EQ(own.size(), 1);
        EXPECT_EQ(own[0].value("printer").toString(), QString("Model %1").arg(i));
        EXPECT_EQ(own[0].value("result").toString(), "succeeded");
        EXPECT_EQ(own[0].value("files").toArray().size(), 1);
    }
    EXPECT_EQ(linesFor(lines, silent.address()).value(0).value("result").toString(), "failed");
}

TEST(LineCli, APrinterThatGoesSilentMidUpdateFailsAloneWhileTheOthersFinish)
{
    QTemporaryDir dir;
    const QByteArray image = kvTestPattern(256 * 300, 3);
    const QString firmware = kvWriteFile(dir.path(), "fw.bin", image);
    // Slow replies keep the transfers going long enough to stop one.
    auto printers = startPrinters(3, {"--delay", "5"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    KvE2eSim& dying = *printers[1];
    const QString prefix = "[" + dying.address() + "] ";

    KvCliProcess cli(netOptions(printers) + kQuickRetries + QStringList{"update", firmware});
    ASSERT_TRUE(cli.waitForMessage([&](const QString& m) {
        return m.startsWith(prefix) && m.endsWith('%') && !m.endsWith(" 0.00%");
    }));
    dying.signal(SIGSTOP);
    const KvCliResult result = cli.finish(120000);
    dying.signal(SIGCONT);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(printers[0]->dump("firmware-1.bin") == image);
    EXPECT_TRUE(printers[2]->dump("firmware-1.bin") == image);
    EXPECT_TRUE(dying.dump("firmware-1.bin").isEmpty());
    // Each printer's lines carry its name; the stopped one ends in a failure
    // of the transfer, and the summary counts and names it.
    EXPECT_TRUE(result.messages.contains("[" + printers[0]->address() + "] Download Success"));
    bool failedAtTransfer = false;
    for (const QString& m : result.messages)
        failedAtTransfer = failedAtTransfer || (m.startsWith(prefix + "Update Failed at ") && m.contains("%: "));
    EXPECT_TRUE(failedAtTransfer) << result.err.toStdString();
    EXPECT_TRUE(result.messages.contains(dying.address() + ": failed at transfer: no valid reply after 3 attempts"))
        << result.err.toStdString();
    ASSERT_FALSE(result.messages.isEmpty());
    EXPECT_TRUE(result.messages.last().startsWith("2 succeeded, 1 failed, 0 cancelled, 0 not run \u00b7 "))
        << result.messages.last().toStdString();
}

TEST(LineCli, ARetriedPrinterSucceedsOnItsNextAttemptAndEveryAttemptIsRecorded)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("line.log");
    auto printers = startPrinters(2);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    KvE2eSim& late = *printers[1];
    late.signal(SIGSTOP);  // the first attempt finds it silent
    ASSERT_TRUE(late.waitUntilStopped());

    KvCliProcess cli(netOptions(printers) + kQuickRetries + QStringList{"--retry-failed", "5", "--log", log, "test"});
    const QString prefix = "[" + late.address() + "] ";
    // Brought back once its first attempt has failed; a busy machine may
    // let another attempt fail before the printer answers again.
    const bool firstFailed = cli.waitForMessage([&](const QString& m) { return m == prefix + "Communication Failed"; });
    late.signal(SIGCONT);
    ASSERT_TRUE(firstFailed);
    const KvCliResult result = cli.finish(60000);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());

    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QJsonObject> lines = linesFor(logLines(log), late.address());
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first().value("result").toString(), "failed");
    EXPECT_EQ(lines.first().value("attempt").toInt(), 1);
    EXPECT_EQ(lines.last().value("result").toString(), "succeeded");
    EXPECT_EQ(lines.last().value("attempt").toInt(), lines.size());
    EXPECT_EQ(linesFor(logLines(log), printers[0]->address()).size(), 1);
}

TEST(LineCli, CtrlCCancelsTheRunningPrinterAndTheWaitingOnesDoNotRun)
{
    QTemporaryDir dir;
    const QString firmware = kvWriteFile(dir.path(), "fw.bin", kvTestPattern(256 * 400, 8));
    const QString log = dir.filePath("line.log");
    auto printers = startPrinters(3, {"--delay", "20"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());

    KvCliProcess cli(netOptions(printers) + QStringList{"--jobs", "1", "--json", "--log", log, "update", firmware});
    ASSERT_TRUE(cli.waitForOutput("\"type\":\"progress\""));
    cli.interrupt();
    const KvCliResult result = cli.finish(60000);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());

    EXPECT_EQ(result.exitCode, 1);
    const QList<QJsonObject> objects = jsonLines(result.out);
    const QMap<QString, QJsonObject> results = byTarget(objects, "result");
    EXPECT_EQ(results.value(printers[0]->address()).value("outcome").toString(), "cancelled");
    EXPECT_EQ(results.value(printers[1]->address()).value("outcome").toString(), "not-run");
    EXPECT_EQ(results.value(printers[2]->address()).value("outcome").toString(), "not-run");
    const QJsonObject summary = lastOfType(objects, "summary");
    EXPECT_EQ(summary.value("cancelled").toInt(), 1);
    EXPECT_EQ(summary.value("not_run").toInt(), 2);
    // Nothing reached the printers that did not run, and each has its record.
    EXPECT_TRUE(printers[1]->framesReceived().isEmpty());
    EXPECT_TRUE(printers[2]->framesReceived().isEmpty());
    const QList<QJsonObject> lines = logLines(log);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(linesFor(lines, printers[2]->address()).value(0).value("result").toString(), "not-run");
}

TEST(LineCli, SerialPrintersOnPseudoTerminalsAreReadIntoOneFileEach)
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<KvSimChild>> printers;
    std::vector<QByteArray> memories;
    QStringList args;
    for (int i = 0; i < 2; ++i) {
        memories.push_back(kvTestPattern(4096, static_cast<uint32_t>(70 + i)));
        const QString memory = kvWriteFile(dir.path(), QString("memory-%1.bin").arg(i), memories.back());
        const QString link = dir.filePath(QString("ttyLine%1").arg(i));
        printers.push_back(std::make_unique<KvSimChild>());
        ASSERT_TRUE(printers.back()->start({"--pty", link, "--memory", memory, "--memory-size", "65536"}));
        args << "--com" << link;
    }
    const QString out = dir.filePath("reads");
    const KvCliResult result = kvRunCli(args + QStringList{"read", "0x100", "1000", "-o", out});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    for (int i = 0; i < 2; ++i) {
        // Named after the printer: its path with the folders' slashes replaced.
        QString name = dir.filePath(QString("ttyLine%1").arg(i)).replace('/', '_');
        while (name.startsWith('_'))
            name.remove(0, 1);
        QFile file(out + "/" + name + ".bin");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        EXPECT_TRUE(file.readAll() == memories[static_cast<size_t>(i)].mid(0x100, 1000));
    }
}

TEST(LineCli, APrinterDrivenByAnotherProgramIsRefusedUntilThatProgramEnds)
{
    KvE2eSim printer({"--silent"});
    ASSERT_TRUE(printer.isRunning());
    // The first program keeps asking the silent printer for a long while.
    KvCliProcess holder({"--net", printer.address(), "--retries", "1000", "--reply-timeout", "100", "test"});
    ASSERT_TRUE(holder.waitForMessage([](const QString& m) { return m == "Communicating..."; }));

    const KvCliResult refused = kvRunCli({"--net", printer.address(), "--json", "test"});
    EXPECT_EQ(refused.exitCode, 1);
    const QJsonObject result = jsonLines(refused.out).value(jsonLines(refused.out).size() - 1);
    EXPECT_EQ(result.value("stage").toString(), "open");
    EXPECT_TRUE(result.value("reason").toString().contains("in use by another Corvane operation"))
        << refused.out.toStdString();
    EXPECT_FALSE(printer.framesReceived().isEmpty());

    // A holder that dies without cleaning up leaves the printer free.
    ::kill(static_cast<pid_t>(holder.pid()), SIGKILL);
    holder.finish();
    const KvCliResult free = kvRunCli({"--net", printer.address(), "--retries", "1", "--reply-timeout", "100", "--json", "test"});
    ASSERT_TRUE(printer.stop());
    EXPECT_EQ(lastOfType(jsonLines(free.out), "result").value("stage").toString(), "exchange")
        << "the lock outlived its holder: " << free.out.toStdString();
}

TEST(LineCli, EveryPrinterOfARunGetsTheImageAsItWasReadOnce)
{
    QTemporaryDir dir;
    const QByteArray image = kvTestPattern(256 * 60, 41);
    const QString firmware = kvWriteFile(dir.path(), "fw.bin", image);
    auto printers = startPrinters(2, {"--delay", "5"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());

    // One at a time: the second printer starts after the file has changed.
    KvCliProcess cli(netOptions(printers) + QStringList{"--jobs", "1", "update", firmware});
    const QString first = "[" + printers[0]->address() + "] ";
    ASSERT_TRUE(cli.waitForMessage([&](const QString& m) { return m.startsWith(first) && m.endsWith('%'); }));
    ASSERT_FALSE(kvWriteFile(dir.path(), "fw.bin", kvTestPattern(100, 99)).isEmpty());
    const KvCliResult result = cli.finish(60000);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());

    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_TRUE(printers[0]->dump("firmware-1.bin") == image);
    EXPECT_TRUE(printers[1]->dump("firmware-1.bin") == image) << "the second printer got the file as changed";
}

TEST(LineCli, OnAScreenATableOfEveryPrinterIsRedrawnInPlaceThenTheSummary)
{
    auto printers = startPrinters(2);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    const QString nobody = abandonedAddress();
    // script(1) gives the program a terminal and copies what it shows.
    QString command = "'" + kvTestCli() + "'";
    for (const QString& arg : netOptions(printers) + QStringList{"--net", nobody} + kQuickRetries + QStringList{"test"})
        command += " '" + arg + "'";
    const KvCliResult result = kvRunProgram("script", {"-qfec", command, "/dev/null"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());

    EXPECT_EQ(result.exitCode, 1);
    const QString shown = QString::fromLocal8Bit(result.out);
    // Each redraw goes back up over the three rows it drew before.
    EXPECT_TRUE(shown.contains("\x1b[3A")) << result.out.toStdString();
    for (const auto& printer : printers)
        EXPECT_TRUE(shown.contains(QRegularExpression(QRegularExpression::escape(printer->address())
                                                      + " +Model \\d +succeeded +100\\.00%")))
            << result.out.toStdString();
    // The messages stay in the table's cells; the summary follows it.
    EXPECT_FALSE(shown.contains("] Communicating...")) << result.out.toStdString();
    EXPECT_TRUE(shown.contains(nobody + ": failed at exchange")) << result.out.toStdString();
    EXPECT_TRUE(shown.trimmed().contains(QRegularExpression("2 succeeded, 1 failed, 0 cancelled, 0 not run \u00b7 \\d\\d:\\d\\d$")))
        << result.out.toStdString();
}

TEST(LineCli, ALogThatCannotBeWrittenIsSaidOnceAndChangesNoResult)
{
    QTemporaryDir dir;
    auto printers = startPrinters(2);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    // A folder where the log file should be.
    const KvCliResult result = kvRunCli(netOptions(printers) + QStringList{"--log", dir.path(), "test"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    EXPECT_EQ(result.messages.filter(QRegularExpression("^corvane-cli: operation log not written: ")).size(), 1)
        << result.err.toStdString();
    EXPECT_TRUE(result.messages.last().startsWith("2 succeeded, 0 failed")) << result.err.toStdString();
}

TEST(LineCli, EveryTraceLineNamesItsPrinter)
{
    auto printers = startPrinters(2);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    const KvCliResult result = kvRunCli(netOptions(printers) + QStringList{"--trace", "test"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QStringList trace = result.messages.filter(QRegularExpression("^corvane\\.packets: "));
    ASSERT_FALSE(trace.isEmpty()) << result.err.toStdString();
    for (const QString& line : trace)
        EXPECT_TRUE(line.contains(QRegularExpression("^corvane\\.packets: \\[127\\.0\\.0\\.1:\\d+\\] \\d\\d:\\d\\d:")))
            << line.toStdString();
    // Each printer's identification request and answer, under its own name.
    for (const auto& printer : printers) {
        const QString name = "[" + printer->address() + "] ";
        EXPECT_EQ(trace.filter(QRegularExpression(QRegularExpression::escape(name) + ".* send frame .*cmd=0x0020")).size(), 1);
        EXPECT_EQ(trace.filter(QRegularExpression(QRegularExpression::escape(name) + ".* recv frame .*cmd=0x0020")).size(), 1);
    }
}

TEST(LineCli, QuietSaysOnlyTheFinalLinesOfThePrintersThatFailed)
{
    auto printers = startPrinters(2);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    const QString nobody = abandonedAddress();
    const KvCliResult result =
        kvRunCli(netOptions(printers) + QStringList{"--net", nobody} + kQuickRetries + QStringList{"--quiet", "test"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_EQ(result.messages.size(), 1) << result.err.toStdString();
    EXPECT_TRUE(result.messages.first().startsWith("[" + nobody + "] Communication Test Failed: "))
        << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
}
