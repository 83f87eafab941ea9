// corvane-cli line mode: one command, many simulated printers at once, each
// with its own result, record and file.

#include "KvE2eSupport.h"
#include "PtyPair.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Failures come quickly: a few short attempts instead of 20 x 1100 ms.
const QStringList kQuickRetries = {"--retries", "3", "--reply-timeout", "150"};

// Compared word for word in two places: after "corvane-cli: " on a single run's messages, and as
// the one entry of a result's "warnings" array in a JSON run.
const QString kLockedLogWarning = "the operation log is locked by another program; this record was not written";

QList<QJsonObject> jsonLines(const QByteArray& text)
{
    return kvJsonLines(text);
}

// A log that cannot be opened reads as an empty list, so a test notices it when it checks the
// number of records.
QList<QJsonObject> logLines(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? jsonLines(file.readAll()) : QList<QJsonObject>();
}

// The objects of one type, by their target.
QMap<QString, QJsonObject> byTarget(const QList<QJsonObject>& objects, const QString& type)
{
    // Inserting under a target already present replaces the earlier object, so the last one wins
    // and size() counts distinct targets, not objects.
    QMap<QString, QJsonObject> found;
    for (const QJsonObject& object : objects)
        if (object.value("type").toString() == type)
            found.insert(object.value("target").toString(), object);
    return found;
}

// Searches from the end. With no match it returns an empty object, whose fields read as "" or 0,
// so the caller's comparison fails instead of crashing.
QJsonObject lastOfType(const QList<QJsonObject>& objects, const QString& type)
{
    for (auto it = objects.crbegin(); it != objects.crend(); ++it)
        if (it->value("type").toString() == type)
            return *it;
    return QJsonObject();
}

// Keeps all of a target's lines in file order, where byTarget would keep just the last; the retry
// test needs them all to count attempts.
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
    // Held by pointer, so a reference to one simulator stays good wherever the vector goes. The
    // index ends up in the identification ("Model 0", "Model 1"), which lets a test tell whose
    // answer it got. Callers check isRunning() themselves.
    std::vector<std::unique_ptr<KvE2eSim>> printers;
    for (int i = 0; i < count; ++i)
        printers.push_back(std::make_unique<KvE2eSim>(extraArgs + QStringList{"--id", QString("Model %1").arg(i)}));
    return printers;
}

// The options follow the order of the vector. The tests with --jobs 1 depend on that: printers[0]
// is the one that runs first.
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
    // The address is taken while the simulator still runs; stopping it then leaves the port
    // without a listener.
    KvE2eSim gone;
    const QString address = gone.address();
    gone.stop();
    return address;
}

}  // namespace

TEST(LineCli, EveryPrinterGetsTheImageAndItsOwnResultAndRecord)
{
    QTemporaryDir dir;
    // 10257 bytes, which is 40 blocks of 256 and a tail of 17, so comparing the dumps also covers
    // an image that does not end on a 256-byte boundary.
    const QByteArray image = kvTestPattern(256 * 40 + 17, 25);
    const QString firmware = kvWriteFile(dir.path(), "fw.bin", image);
    const QString log = dir.filePath("line.log");
    auto printers = startPrinters(3);
    // Two kinds of dead printer are in this run: this one receives frames and logs them without
    // answering, while the abandoned address has no process behind it at all.
    KvE2eSim silent({"--silent"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    ASSERT_TRUE(silent.isRunning());
    const QString nobody = abandonedAddress();

    const KvCliResult result = kvRunCli(netOptions(printers) + QStringList{"--net", silent.address(), "--net", nobody}
                                        + kQuickRetries + QStringList{"--json", "--log", log, "update", firmware});
    // The simulators are stopped before their dumps and frame logs are read, so nothing is still
    // being added to them.
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());
    ASSERT_TRUE(silent.stop());

    EXPECT_EQ(result.exitCode, 1);
    const QList<QJsonObject> objects = jsonLines(result.out);
    const QMap<QString, QJsonObject> results = byTarget(objects, "result");
    // Three that answer, the silent one and the address nobody listens on: a failure gets a result
    // object just as a success does.
    ASSERT_EQ(results.size(), 5);
    for (size_t i = 0; i < printers.size(); ++i) {
        const QJsonObject r = results.value(printers[i]->address());
        EXPECT_EQ(r.value("outcome").toString(), "succeeded") << printers[i]->address().toStdString();
        // The name comes from the simulator's own --id, so a result filed under the wrong printer
        // would show here.
        EXPECT_EQ(r.value("printer").toString(), QString("Model %1").arg(i));
        EXPECT_TRUE(printers[i]->dump("firmware-1.bin") == image);
    }
    // The silent printer never answered its identification: nothing of the
    // image was sent to it.
    EXPECT_EQ(results.value(silent.address()).value("outcome").toString(), "failed");
    // "exchange" means the port was opened and the failure came while waiting for replies; a
    // printer that is locked elsewhere fails at "open" instead.
    EXPECT_EQ(results.value(silent.address()).value("stage").toString(), "exchange");
    for (const KvSimLogLine& frame : silent.framesReceived())
        EXPECT_NE(frame.cmd, 0x2E) << "image data sent to a printer that was never identified";
    EXPECT_EQ(results.value(nobody).value("outcome").toString(), "failed");
    // Every message names its printer.
    for (const QJsonObject& object : objects) {
        // The summary speaks for the whole run, so it is the one type allowed to have no target.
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
    // No --retry-failed is given, so each of the five printers has one attempt and therefore one
    // record.
    ASSERT_EQ(lines.size(), 5);
    for (size_t i = 0; i < printers.size(); ++i) {
        const QList<QJsonObject> own = linesFor(lines, printers[i]->address());
        ASSERT_EQ(own.size(), 1);
        EXPECT_EQ(own[0].value("printer").toString(), QString("Model %1").arg(i));
        EXPECT_EQ(own[0].value("result").toString(), "succeeded");
        EXPECT_EQ(own[0].value("files").toArray().size(), 1);
    }
    // value(0) on an empty list gives an empty object, so a missing record fails this comparison
    // rather than reading past the end.
    EXPECT_EQ(linesFor(lines, silent.address()).value(0).value("result").toString(), "failed");
}

TEST(LineCli, APrinterThatGoesSilentMidUpdateFailsAloneWhileTheOthersFinish)
{
    QTemporaryDir dir;
    // At one reply for each 256 bytes, 300 replies delayed by 5 ms take at least 1.5 s, which is
    // the time the test has to freeze one printer.
    const QByteArray image = kvTestPattern(256 * 300, 3);
    const QString firmware = kvWriteFile(dir.path(), "fw.bin", image);
    // Slow replies keep the transfers going long enough to stop one.
    auto printers = startPrinters(3, {"--delay", "5"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    KvE2eSim& dying = *printers[1];
    // With several printers named, each message starts with its printer's address in brackets;
    // with a single one there is no such prefix.
    const QString prefix = "[" + dying.address() + "] ";

    KvCliProcess cli(netOptions(printers) + kQuickRetries + QStringList{"update", firmware});
    // Waits for a step after the first, so the failure falls inside the transfer. The space in "
    // 0.00%" matters: "10.00%" also ends with "0.00%" and would otherwise be passed over.
    ASSERT_TRUE(cli.waitForMessage([&](const QString& m) {
        return m.startsWith(prefix) && m.endsWith('%') && !m.endsWith(" 0.00%");
    }));
    // SIGSTOP freezes the process but leaves its socket open, so the packets go unanswered instead
    // of being refused as on a closed port.
    dying.signal(SIGSTOP);
    const KvCliResult result = cli.finish(120000);
    // Woken only after the program has ended, so a late reply cannot rescue the transfer, and
    // before stop(), so the simulator is running again when it is told to end.
    dying.signal(SIGCONT);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());

    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(printers[0]->dump("firmware-1.bin") == image);
    EXPECT_TRUE(printers[2]->dump("firmware-1.bin") == image);
    // A transfer that breaks off must leave no image file behind, not even a partial one.
    EXPECT_TRUE(dying.dump("firmware-1.bin").isEmpty());
    // Each printer's lines carry its name; the stopped one ends in a failure
    // of the transfer, and the summary counts and names it.
    EXPECT_TRUE(result.messages.contains("[" + printers[0]->address() + "] Download Success"));
    // The percentage reached differs from run to run, so the line is matched by its beginning and
    // by the "%: " that separates the percentage from the reason.
    bool failedAtTransfer = false;
    for (const QString& m : result.messages)
        failedAtTransfer = failedAtTransfer || (m.startsWith(prefix + "Update Failed at ") && m.contains("%: "));
    EXPECT_TRUE(failedAtTransfer) << result.err.toStdString();
    // The 3 is the --retries value in kQuickRetries; changing it there changes this text.
    EXPECT_TRUE(result.messages.contains(dying.address() + ": failed at transfer: no valid reply after 3 attempts"))
        << result.err.toStdString();
    ASSERT_FALSE(result.messages.isEmpty());
    // Only the beginning is compared, because the elapsed time follows the middle dot.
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
    // A signal takes effect some time after it is sent. Without this wait the simulator could
    // still answer the first request, and no attempt would fail.
    ASSERT_TRUE(late.waitUntilStopped());

    // Two kinds of retry: --retries repeats one request within an attempt (3 tries of 150 ms
    // here), while --retry-failed gives a failed printer whole new attempts, each with its own
    // record.
    KvCliProcess cli(netOptions(printers) + kQuickRetries + QStringList{"--retry-failed", "5", "--log", log, "test"});
    const QString prefix = "[" + late.address() + "] ";
    // Brought back once its first attempt has failed; a busy machine may
    // let another attempt fail before the printer answers again.
    const bool firstFailed = cli.waitForMessage([&](const QString& m) { return m == prefix + "Communication Failed"; });
    // Sent before firstFailed is checked, so a failing assertion does not leave the test with a
    // frozen simulator.
    late.signal(SIGCONT);
    ASSERT_TRUE(firstFailed);
    const KvCliResult result = cli.finish(60000);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());

    // The exit status follows each printer's final result: an attempt that failed and was made
    // good later does not count against the run.
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QList<QJsonObject> lines = linesFor(logLines(log), late.address());
    // At least two, since the number of failed attempts before the printer wakes depends on
    // timing.
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.first().value("result").toString(), "failed");
    EXPECT_EQ(lines.first().value("attempt").toInt(), 1);
    EXPECT_EQ(lines.last().value("result").toString(), "succeeded");
    // Attempts count from 1 and each writes one record, so the last number equals the number of
    // lines: after two failures and a success, the third line says attempt 3.
    EXPECT_EQ(lines.last().value("attempt").toInt(), lines.size());
    // A printer that succeeded the first time is not run again when another one is retried.
    EXPECT_EQ(linesFor(logLines(log), printers[0]->address()).size(), 1);
}

TEST(LineCli, CtrlCCancelsTheRunningPrinterAndTheWaitingOnesDoNotRun)
{
    QTemporaryDir dir;
    // At one reply of 20 ms for each 256 bytes, the 400 blocks take at least 8 s, so the first
    // printer is still busy when Ctrl-C arrives.
    const QString firmware = kvWriteFile(dir.path(), "fw.bin", kvTestPattern(256 * 400, 8));
    const QString log = dir.filePath("line.log");
    auto printers = startPrinters(3, {"--delay", "20"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());

    // One job at a time leaves the second and third printers waiting behind the first, which is
    // what "not-run" needs.
    KvCliProcess cli(netOptions(printers) + QStringList{"--jobs", "1", "--json", "--log", log, "update", firmware});
    // The first progress object proves that a transfer has begun. An earlier interrupt could come
    // before the first printer started, which would then not end as "cancelled".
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
    // Printers that were never started are recorded too, so the log accounts for each target named
    // on the command line.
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
        // Each memory is made with its own second argument, 70 and 71, so that one printer's bytes
        // saved under the other's name would be noticed.
        memories.push_back(kvTestPattern(4096, static_cast<uint32_t>(70 + i)));
        const QString memory = kvWriteFile(dir.path(), QString("memory-%1.bin").arg(i), memories.back());
        const QString link = dir.filePath(QString("ttyLine%1").arg(i));
        printers.push_back(std::make_unique<KvSimChild>());
        // The simulator makes its terminal reachable at the link path, and the same path is then
        // given to --com.
        ASSERT_TRUE(printers.back()->start({"--pty", link, "--memory", memory, "--memory-size", "65536"}));
        args << "--com" << link;
    }
    // With several printers -o names a folder, not a file. The test does not create it, so the
    // program has to.
    const QString out = dir.filePath("reads");
    const KvCliResult result = kvRunCli(args + QStringList{"read", "0x100", "1000", "-o", out});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    for (int i = 0; i < 2; ++i) {
        // Named after the printer: its path with the folders' slashes replaced.
        QString name = dir.filePath(QString("ttyLine%1").arg(i)).replace('/', '_');
        // A path such as /tmp/x/ttyLine0 first becomes _tmp_x_ttyLine0; dropping the leading
        // underscore gives tmp_x_ttyLine0, and the file is tmp_x_ttyLine0.bin.
        while (name.startsWith('_'))
            name.remove(0, 1);
        QFile file(out + "/" + name + ".bin");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
        // The address is given in hexadecimal and the length in decimal: bytes 256 to 1255 of the
        // 4096.
        EXPECT_TRUE(file.readAll() == memories[static_cast<size_t>(i)].mid(0x100, 1000));
    }
}

TEST(LineCli, APrinterDrivenByAnotherProgramIsRefusedUntilThatProgramEnds)
{
    KvE2eSim printer({"--silent"});
    ASSERT_TRUE(printer.isRunning());
    // The first program keeps asking the silent printer for a long while.
    KvCliProcess holder({"--net", printer.address(), "--retries", "1000", "--reply-timeout", "100", "test"});
    // Waiting for this message makes sure the holder is at work on the printer before the second
    // program tries; started side by side, either of them could win.
    ASSERT_TRUE(holder.waitForMessage([](const QString& m) { return m == "Communicating..."; }));

    const KvCliResult refused = kvRunCli({"--net", printer.address(), "--json", "test"});
    EXPECT_EQ(refused.exitCode, 1);
    // With one printer the result is the last object printed. If nothing was printed the index is
    // -1, for which value() returns an empty object.
    const QJsonObject result = jsonLines(refused.out).value(jsonLines(refused.out).size() - 1);
    EXPECT_EQ(result.value("stage").toString(), "open");
    EXPECT_TRUE(result.value("reason").toString().contains("in use by another Corvane operation"))
        << refused.out.toStdString();
    // These frames are the holder's, which shows that the printer really was being driven while
    // the second program was refused.
    EXPECT_FALSE(printer.framesReceived().isEmpty());

    // A holder that dies without cleaning up leaves the printer free.
    ::kill(static_cast<pid_t>(holder.pid()), SIGKILL);
    // Waits until the killed process is gone, so the next run cannot meet a lock that is just
    // about to be released.
    holder.finish();
    const KvCliResult free = kvRunCli({"--net", printer.address(), "--retries", "1", "--reply-timeout", "100", "--json", "test"});
    ASSERT_TRUE(printer.stop());
    // The printer is still silent, so this run fails as well. What counts is where: reaching
    // "exchange" means that opening the printer, and so taking its lock, succeeded.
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
    // Here the first step, 0.00%, is enough: it shows that the first printer's transfer has begun,
    // and the second cannot start until that one ends.
    const QString first = "[" + printers[0]->address() + "] ";
    ASSERT_TRUE(cli.waitForMessage([&](const QString& m) { return m.startsWith(first) && m.endsWith('%'); }));
    // Replaces the 15360-byte image with 100 other bytes while the first printer is still being
    // served. An empty return value would mean that the file was not written.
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
    // The third row of the table, and the failure that the summary has to name.
    const QString nobody = abandonedAddress();
    // script(1) gives the program a terminal and copies what it shows.
    QString command = "'" + kvTestCli() + "'";
    // script hands the command to a shell, so each argument is put in single quotes; none of these
    // contains a quote itself.
    for (const QString& arg : netOptions(printers) + QStringList{"--net", nobody} + kQuickRetries + QStringList{"test"})
        command += " '" + arg + "'";
    // -e makes script return the program's own exit status, which the check below relies on; -q
    // drops script's own messages, -f flushes as it goes, and /dev/null takes the recording that
    // is not needed.
    const KvCliResult result = kvRunProgram("script", {"-qfec", command, "/dev/null"});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());

    EXPECT_EQ(result.exitCode, 1);
    const QString shown = QString::fromLocal8Bit(result.out);
    // Each redraw goes back up over the three rows it drew before.
    EXPECT_TRUE(shown.contains("\x1b[3A")) << result.out.toStdString();
    // The cells are padded to line up, so any number of spaces may stand between the address, the
    // model, the state and the percentage.
    for (const auto& printer : printers)
        EXPECT_TRUE(shown.contains(QRegularExpression(QRegularExpression::escape(printer->address())
                                                      + " +Model \\d +succeeded +100\\.00%")))
            << result.out.toStdString();
    // The messages stay in the table's cells; the summary follows it.
    EXPECT_FALSE(shown.contains("] Communicating...")) << result.out.toStdString();
    EXPECT_TRUE(shown.contains(nobody + ": failed at exchange")) << result.out.toStdString();
    // Trimming removes the line ending the terminal adds, so that $ falls right after the minutes
    // and seconds.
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
    // Both printers have a record to write, yet the warning must come once for the run and not
    // once for each printer.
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
    // The trace goes to standard error among the ordinary messages, so its lines are picked out by
    // their category prefix.
    const QStringList trace = result.messages.filter(QRegularExpression("^corvane\\.packets: "));
    ASSERT_FALSE(trace.isEmpty()) << result.err.toStdString();
    for (const QString& line : trace)
        EXPECT_TRUE(line.contains(QRegularExpression("^corvane\\.packets: \\[127\\.0\\.0\\.1:\\d+\\] \\d\\d:\\d\\d:")))
            << line.toStdString();
    // Each printer's identification request and answer, under its own name.
    for (const auto& printer : printers) {
        const QString name = "[" + printer->address() + "] ";
        // Exactly one of each: a repeated request, or a frame filed under the other printer's
        // name, would change the count. The name is escaped because its brackets and dots have a
        // meaning in a pattern.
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
    // One line for three printers: the two successes, the progress and even the summary are left
    // out.
    ASSERT_EQ(result.messages.size(), 1) << result.err.toStdString();
    EXPECT_TRUE(result.messages.first().startsWith("[" + nobody + "] Communication Test Failed: "))
        << result.err.toStdString();
    EXPECT_TRUE(result.out.isEmpty());
}

// ---------------------------------------------------------------- hardening

namespace {

// How many printers the stress cases name; CORVANE_STRESS_TARGETS sets it.
int stressTargets()
{
    // atoi gives 0 for an unset variable and for text that is not a number, so these fall back to
    // 10000, as do zero and negative values.
    const int fromEnvironment = std::atoi(qgetenv("CORVANE_STRESS_TARGETS").constData());
    return fromEnvironment > 0 ? fromEnvironment : 10000;
}

// The arguments quoted for a shell line.
QString shellWords(const QStringList& args)
{
    // Nothing can be escaped inside single quotes, so a quote in the text closes the string, adds
    // \' and opens it again: it's becomes 'it'\''s'. The loop copies each argument because
    // replace() changes it.
    QStringList quoted;
    for (QString arg : args)
        quoted << "'" + arg.replace("'", "'\\''") + "'";
    return quoted.join(' ');
}

// Another program reading the file holds a shared lock on it while this lives.
class SharedFileLock {
public:
    // Creates the file if needed, so the lock can be held before the program first opens its log.
    // O_CLOEXEC matters because an flock lock belongs to the open file: a child that inherited the
    // descriptor would keep it locked.
    explicit SharedFileLock(const QString& path)
        : fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        // A shared lock lets other readers in but keeps out a program that asks for an exclusive
        // one. If opening failed, held stays false and the test stops at isHeld().
        held = fd >= 0 && ::flock(fd, LOCK_SH) == 0;
    }
    ~SharedFileLock()
    {
        // Closing the only descriptor of the open file releases the lock, so no separate unlock is
        // needed.
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would close the same descriptor a second time, and the first of the two to go would
    // end the lock for both.
    SharedFileLock(const SharedFileLock&) = delete;
    SharedFileLock& operator=(const SharedFileLock&) = delete;

    bool isHeld() const { return held; }

private:
    int fd;
    bool held = false;
};

// True once the process catches the signal (its handler is in place).
bool catchesSignal(qint64 pid, int signalNumber)
{
    QFile status(QString("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    // The SigCgt line is a hexadecimal mask in which signal n has bit n-1. SIGTERM is 15, so its
    // bit is 14 and the mask contains 0x4000. mid(7) skips the seven characters of "SigCgt:".
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigCgt:"))
            return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (signalNumber - 1)) & 1;
    return false;
}

}  // namespace

TEST(LineCli, ThousandsOfPrintersThatFailAtOnceEachHaveTheirResultAndRecordThenTheSummary)
{
    QTemporaryDir dir;
    const int count = stressTargets();
    QByteArray lines;
    // No address part can be 300, so each target fails without touching the network. The two
    // divisions keep the names distinct: printer 9999 is 300.49.199.1.
    for (int i = 0; i < count; ++i)
        lines += QString("net 300.%1.%2.1:5100\n").arg(i / 200).arg(i % 200).toLatin1();
    const QString targets = kvWriteFile(dir.path(), "targets.txt", lines);
    const QString log = dir.filePath("line.log");

    const KvCliResult result = kvRunCli({"--targets", targets, "--json", "--log", log, "test"});
    // Checked first, because the exit status means nothing for a program that had to be given up
    // on.
    ASSERT_TRUE(result.finished);
    EXPECT_FALSE(result.crashed);
    EXPECT_EQ(result.exitCode, 1);
    const QList<QJsonObject> objects = jsonLines(result.out);
    const QMap<QString, QJsonObject> results = byTarget(objects, "result");
    EXPECT_EQ(results.size(), count);
    EXPECT_EQ(results.first().value("reason").toString(), "300.0.0.1 is not a valid IPv4 address");
    ASSERT_FALSE(objects.isEmpty());
    EXPECT_EQ(objects.last().value("type").toString(), "summary");
    EXPECT_EQ(objects.last().value("failed").toInt(), count);
    EXPECT_EQ(logLines(log).size(), count);
}

TEST(LineCli, APrinterWhoseThreadTheSystemRefusesFailsWithTheReasonAndTheRunEnds)
{
#ifdef CORVANE_SANITIZED
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
#else
    // Printers that never answer keep their threads while the others start.
    constexpr int kPrinters = 40;
    // The pairs must outlive the run: each keeps open the terminal whose path is passed to --com.
    std::vector<std::unique_ptr<PtyPair>> lines;
    // The "--" ends prlimit's own options, so that those after the program's name go to the
    // program.
    QStringList args = {"--", kvTestCli(), "--jobs", QString::number(kPrinters), "--retries", "1",
                        "--reply-timeout", "2000", "--json"};
    for (int i = 0; i < kPrinters; ++i) {
        lines.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(lines.back()->isValid());
        args << "--com" << QString::fromStdString(lines.back()->slavePath());
    }
    // Every thread takes a stack of 256 MiB out of 2 GiB of address space:
    // only a few threads fit.
    const KvCliResult result =
        kvRunProgram("prlimit", QStringList{"--stack=268435456", "--as=2147483648"} + args + QStringList{"test"});
    ASSERT_TRUE(result.finished) << "the run hung";
    EXPECT_EQ(result.exitCode, 1);
    const QList<QJsonObject> objects = jsonLines(result.out);
    const QMap<QString, QJsonObject> results = byTarget(objects, "result");
    // A printer whose thread could not be started must still have its result, or the summary would
    // wait for it or miss it.
    EXPECT_EQ(results.size(), kPrinters);
    // 2 GiB hold at most eight stacks of 256 MiB, far fewer than 40. The exact number refused
    // depends on how soon earlier threads end and give their space back, so the test asks only for
    // more than none.
    int refused = 0;
    for (const QJsonObject& r : results)
        refused += r.value("stage").toString() == "request"
                   && r.value("reason").toString()
                          == "the system refused a new thread (too many threads or too little memory)";
    EXPECT_GT(refused, 0) << result.out.toStdString();
    ASSERT_FALSE(objects.isEmpty());
    EXPECT_EQ(objects.last().value("type").toString(), "summary");
#endif
}

TEST(LineCli, ALogAnotherProgramKeepsLockedHoldsNoRunAndEachResultSaysItsRecordWasNotWritten)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("line.log");
    auto printers = startPrinters(2);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    // Taken before either run and held to the end of the test, so neither run can ever get the log
    // to itself.
    SharedFileLock reader(log);
    ASSERT_TRUE(reader.isHeld());

    // The time limit is what catches a program that waits for the lock: it would not have finished
    // by then.
    const KvCliResult single = kvRunCli({"--net", printers[0]->address(), "--log", log, "test"}, 60000);
    ASSERT_TRUE(single.finished) << "a single run waited for the log";
    EXPECT_EQ(single.exitCode, 0);
    EXPECT_TRUE(single.messages.contains("corvane-cli: " + kLockedLogWarning)) << single.err.toStdString();

    const KvCliResult line = kvRunCli(netOptions(printers) + QStringList{"--json", "--log", log, "test"}, 60000);
    ASSERT_TRUE(line.finished) << "a line run waited for the log";
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());
    EXPECT_EQ(line.exitCode, 0);
    const QMap<QString, QJsonObject> results = byTarget(jsonLines(line.out), "result");
    ASSERT_EQ(results.size(), 2);
    for (const QJsonObject& r : results) {
        EXPECT_EQ(r.value("outcome").toString(), "succeeded");
        // Compared as a whole array, so a second warning or a repeated one fails too. The lock
        // changes neither the outcome nor the exit status.
        EXPECT_EQ(r.value("warnings").toArray(), QJsonArray({kLockedLogWarning}));
    }
    EXPECT_EQ(lastOfType(jsonLines(line.out), "summary").value("succeeded").toInt(), 2);
    // The file exists because SharedFileLock created it, empty. Reading it works despite the lock,
    // since flock binds only programs that ask for it.
    EXPECT_TRUE(kvReadFile(log).isEmpty()) << "a record given up was written after all";
}

TEST(LineCli, AClosedOutputFailsTheRunButEveryPrinterFinishesWithItsRecord)
{
    QTemporaryDir dir;
    const QString firmware = kvWriteFile(dir.path(), "fw.bin", kvTestPattern(256 * 400, 9));
    const QString log = dir.filePath("line.log");
    auto printers = startPrinters(2);
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->isRunning());
    // The program must meet the broken pipe as a shell leaves it to it.
    std::signal(SIGPIPE, SIG_DFL);
    // head leaves after three lines, and the program's later writes meet a closed pipe. A pipeline
    // normally returns the status of its last command, so PIPESTATUS[0] is used to get the
    // program's own.
    const QString command = shellWords(QStringList{kvTestCli()} + netOptions(printers)
                                       + QStringList{"--log", log, "update", firmware})
                            + " 2>&1 | head -3; exit ${PIPESTATUS[0]}";
    const KvCliResult result = kvRunProgram("bash", {"-c", command});
    for (const auto& printer : printers)
        ASSERT_TRUE(printer->stop());

    EXPECT_EQ(result.out.count('\n'), 3);
    // A shell reports death by a signal as 128 plus its number, and SIGPIPE is 13. A status of 1
    // therefore shows that the program outlived the broken pipe and ended by itself.
    EXPECT_EQ(result.exitCode, 1) << "141 is SIGPIPE";
    const QList<QJsonObject> records = logLines(log);
    ASSERT_EQ(records.size(), 2);
    // The log does not go through the pipe, so it is where the lost output can still be reported;
    // both records name the output, not the transfer, as what failed.
    for (const QJsonObject& record : records) {
        EXPECT_EQ(record.value("stage").toString(), "output") << record.value("target").toString().toStdString();
        EXPECT_EQ(record.value("reason").toString(), "the results could not be written to standard error");
    }
    // Each printer got the whole image nonetheless.
    for (const auto& printer : printers)
        EXPECT_TRUE(printer->dump("firmware-1.bin") == kvReadFile(firmware));
}

TEST(LineCli, TargetsComeFromPipesAndStandardInput)
{
    KvE2eSim printer;
    ASSERT_TRUE(printer.isRunning());
    const QString line = "net " + printer.address();
    const QString cli = shellWords({kvTestCli()});
    // A pipe named as "-", the same pipe by its device path, and a process substitution, which
    // bash passes as a path. A pipe has no size to ask for and cannot be rewound, so the list has
    // to be read straight through.
    const QString commands[] = {
        "printf '%s\\n' '" + line + "' | " + cli + " --targets - --json test",
        "printf '%s\\n' '" + line + "' | " + cli + " --targets /dev/stdin --json test",
        cli + " --targets <(printf '%s\\n' '" + line + "') --json test",
    };
    for (const QString& command : commands) {
        const KvCliResult result = kvRunProgram("bash", {"-c", command});
        EXPECT_EQ(result.exitCode, 0) << command.toStdString() << "\n" << result.err.toStdString();
        EXPECT_EQ(byTarget(jsonLines(result.out), "result").value(printer.address()).value("outcome").toString(),
                  "succeeded")
            << command.toStdString();
    }
    ASSERT_TRUE(printer.stop());
}

TEST(LineCli, ATargetsFifoWithoutAWriterGivesWayToSigterm)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath("targets.fifo");
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and here
    // nobody ever does.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    KvCliProcess cli({"--targets", fifo, "test"});
    ASSERT_TRUE(cli.isStarted());
    const qint64 pid = cli.pid();
    // Before its handler is in place SIGTERM would simply kill the program, and the test would see
    // a death by signal instead of the exit status and message it checks.
    ASSERT_TRUE(QTest::qWaitFor([pid] { return catchesSignal(pid, SIGTERM); }, 30000));
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    const KvCliResult result = cli.finish(30000);
    ASSERT_TRUE(result.finished) << "one SIGTERM did not end the wait for the FIFO's writer";
    // An exit status of its own, with the message below, shows that the program noticed the signal
    // during the wait and left in order.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.messages.contains("corvane-cli: cancelled while reading " + fifo + "; its printers do not run"))
        << result.err.toStdString();
}
