// The main window against the simulated printer over loopback UDP: every
// operation goes out through the window's own buttons and dialogs, and the
// results are checked where the operator sees them and where the printer
// keeps them.

#include "KvConfigLocation.h"
#include "KvHexDump.h"
#include "KvPathFunctions.h"
#include "KvSimChild.h"
#include "KvTestData.h"
#include "KvTestQt.h"
#include "NetDiscoverThread.h"
#include "QtPrinters.h"
#include "WindowTestSupport.h"
#include "paradialog.h"
#include "widget.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace {

// An upper bound, not a pause: QTest::qWaitFor returns as soon as its condition holds, so a
// passing test does not spend this time.
constexpr int kOperationTimeoutMs = 20000;

// Gives the whole message. The label that shows it may cut a long one short, so tests of the
// wording compare this and not labelInfo's text.
QString statusText(Widget& window)
{
    return window.statusMessage();
}

// The operation log's records, in order.
QList<QJsonObject> logLines(const QString& path)
{
    // Reads the file anew on each call, so a test can poll it while records are still being
    // written.
    return kvJsonLines(readFile(path));
}

QString dumpText(Widget& window)
{
    return child<QTextEdit>(window, "editHRContent")->toPlainText();
}

// SetUp prepares the files but starts nothing: each test calls start() itself, once the options
// and files it needs are ready. A second start() in the same test replaces both the printer and
// the window.
class WindowWithPrinter : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings left by an earlier run would otherwise be there when the window is built.
        // TearDown removes them again, so one test's saved settings do not reach the next.
        removeWindowConfig();
        // The same 64 KiB serve twice: written to a file they are what the simulator starts with
        // as its memory, and kept here they are what a read is compared with.
        memory = kvTestPattern(64 * 1024, 7);
        writeFile(work.filePath("memory-in.bin"), memory);
    }
    void TearDown() override { removeWindowConfig(); }

    // The printer first, then the window pointed at it.
    void start(const QStringList& simOptions = {})
    {
        // The simulator must be up first because its port is known only once it listens, and the
        // window needs that port. A test's own options come after the fixed ones. On a repeated
        // start() the new child is built before the old one is destroyed, as the assignment
        // happens last.
        sim = std::make_unique<KvSimChild>(kvSimUdpArgs()
                                           + QStringList{"--memory", work.filePath("memory-in.bin"), "--dump-dir",
                                                         work.filePath("dump")}
                                           + simOptions);
        // Port 0 means the simulator did not report where it listens. qFatal aborts the whole test
        // program here, since without a printer the tests would merely run into their time-outs
        // one after another.
        if (sim->udpPort() == 0)
            qFatal("corvane-printer-sim from %s gave no listening banner", qPrintable(kvTestSim()));
        window = std::make_unique<Widget>();
        window->show();
        useNetwork(*window, "127.0.0.1", QString::number(sim->udpPort()));
    }

    // Presses a button that starts an operation and waits for its end.
    bool runOperation(const char* button) { return ::runOperation(*window, button, kOperationTimeoutMs); }

    // The files in the dump folder are written by the simulator in its own time, so tests that
    // expect content poll this with qWaitFor. The package test takes an empty result to mean that
    // no such file was written.
    QByteArray printerFile(const QString& name) const { return readFile(work.filePath("dump/" + name)); }

    // Members are destroyed in reverse order: the dialog driver, the window, the printer, and last
    // the folder that holds their files. Keep this order when adding a member that uses one of the
    // others.
    QTemporaryDir work;
    QByteArray memory;
    std::unique_ptr<KvSimChild> sim;
    std::unique_ptr<Widget> window;
    // Answers must be registered before the click or operation that opens the dialog: the dialog
    // is handled while that call is still running, so code after the call comes too late to answer
    // it.
    DialogDriver driver;
};

} // namespace

TEST_F(WindowWithPrinter, CommunicationTestFindsThePrinter)
{
    start();
    click(*window, "btnCancel"); // idle: nothing to stop, nothing changes
    EXPECT_FALSE(isLocked(*window));
    EXPECT_TRUE(statusText(*window).isEmpty());

    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_EQ(statusText(*window), "Find Printer CorvaneSim");
    const QString time = child<QLabel>(*window, "labelTime")->text();
    // Only the form can be checked, as the time differs on each run: two digits each for hours,
    // minutes and seconds, then three for milliseconds, such as 12:34:56.789.
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$").match(time).hasMatch()) << time.toStdString();
}

TEST_F(WindowWithPrinter, BootCatchesAPrinterInItsStartUp)
{
    // The option keeps the printer in its start-up phase long enough to be caught. Without it, as
    // in the next test, the phase is already past when the button is pressed.
    start({"--boot-window", "10000"});
    ASSERT_TRUE(runOperation("btnDebugBoot"));
    EXPECT_EQ(statusText(*window), "Stoped at boot");
}

TEST_F(WindowWithPrinter, BootSaysToSwitchThePrinterOffAndOnUntilCancelled)
{
    start();  // past its boot window: the "a" bytes go unanswered
    // A plain click and not runOperation(): this operation does not end by itself, so waiting for
    // its end here would use up the whole time-out.
    click(*window, "btnDebugBoot");
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return statusText(*window) == "Sending a... - switch the printer off and on now; Cancel stops"; },
        kOperationTimeoutMs))
        << statusText(*window).toStdString();
    click(*window, "btnCancel");
    // Cancel only asks the operation to stop. The final line is compared after the controls are
    // unlocked, which marks the end of the operation.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !isLocked(*window); }, kOperationTimeoutMs));
    EXPECT_EQ(statusText(*window), "Stop at Boot Cancelled");
}

TEST_F(WindowWithPrinter, ReadsUpTo1024BytesAreShownAsADump)
{
    start();
    // Answers the read dialog ahead of time with command, address and length. 0x40 is 64 bytes, so
    // the dump must hold memory from 0x123 up to but not including 0x163, labelled with the real
    // address and not from 0.
    answerRead(driver, "0x2C", "0x123", "0x40");
    ASSERT_TRUE(runOperation("btnDebugRead"));
    EXPECT_TRUE(statusText(*window).startsWith("Read Success Used Time")) << statusText(*window).toStdString();
    EXPECT_EQ(dumpText(*window), formatHexDump(0x123, memory.mid(0x123, 0x40), 0x40));

    // The next Read offers the confirmed values; dismissing it locks nothing.
    QStringList offered;
    // Collects what the three fields hold when the dialog opens, then dismisses it. The list is
    // compared right after the click, which works because the click returns only once the dialog
    // is closed.
    driver.expect<ParaDialog>([&offered](ParaDialog* dialog) {
        for (const char* name : {"lineEditCmd", "lineEditPara", "lineEditLen"})
            offered << dialog->findChild<QLineEdit*>(name)->text();
        QTest::mouseClick(dialog->findChild<QPushButton*>("pushButtonCancel"), Qt::LeftButton);
    });
    click(*window, "btnDebugRead");
    EXPECT_EQ(offered, (QStringList{"0x2C", "0x123", "0x40"}));
    EXPECT_FALSE(isLocked(*window));

    // 1024 is the longest read still shown in the window; the next test asks for 1025 and gets a
    // save dialog instead. The fields take decimal as well as hexadecimal numbers.
    answerRead(driver, "0x2C", "0", "1024");
    ASSERT_TRUE(runOperation("btnDebugRead"));
    // 1024 bytes give 64 line breaks, one for every 16 bytes.
    EXPECT_EQ(dumpText(*window).count('\n'), 64);
    EXPECT_EQ(dumpText(*window), formatHexDump(0, memory.left(1024), 1024));

    // The 1024-byte dump is still in view at this point, so an empty text afterwards shows that
    // the zero-length read cleared it.
    answerRead(driver, "0x2C", "0", "0");
    ASSERT_TRUE(runOperation("btnDebugRead"));
    EXPECT_TRUE(dumpText(*window).isEmpty()) << "an empty read clears the dump";
    EXPECT_TRUE(driver.allShown());
}

TEST_F(WindowWithPrinter, LongerReadsAreSavedToTheChosenFile)
{
    start();
    const QString saved = work.filePath("saved.bin");
    // One byte over the limit for showing. The file must hold the 1025 bytes from offset 256 to
    // 1280, both included.
    answerRead(driver, "0x2C", "0x100", "1025");
    driver.expect<QFileDialog>([saved](QFileDialog* dialog) { chooseFiles(dialog, {saved}); });
    ASSERT_TRUE(runOperation("btnDebugRead"));
    EXPECT_TRUE(driver.allShown());
    EXPECT_EQ(readFile(saved), memory.mid(0x100, 1025));
    EXPECT_TRUE(dumpText(*window).isEmpty()) << "a saved read is not shown";

    // A file that cannot be written is reported with its path.
    const QString unwritable = work.filePath("no-such-directory/saved.bin");
    answerRead(driver, "0x2C", "0", "4096");
    driver.expect<QFileDialog>([unwritable](QFileDialog* dialog) { chooseFiles(dialog, {unwritable}); });
    ASSERT_TRUE(runOperation("btnDebugRead"));
    EXPECT_TRUE(driver.allShown());
    EXPECT_EQ(statusText(*window), "Unable Save File " + unwritable);
    EXPECT_FALSE(QFile::exists(unwritable));
}

TEST_F(WindowWithPrinter, EveryOperationIsRecordedInTheOperationLog)
{
    const QString logPath = kvApplicationOperationLogPath();
    // The log belongs to the application and lies outside the test's temporary folder, so records
    // of earlier runs must go before lines are counted.
    QFile::remove(logPath);
    start();
    const QString firmwarePath = work.filePath("firmware.bin");
    writeFile(firmwarePath, "abc");
    child<QLineEdit>(*window, "lineEditProgram")->setText(firmwarePath);
    ASSERT_TRUE(runOperation("btnDebugTest"));
    ASSERT_TRUE(runOperation("btnUpdateProgram"));
    EXPECT_TRUE(statusText(*window).startsWith("Update Success Used Time")) << statusText(*window).toStdString();

    const QList<QJsonObject> lines = logLines(logPath);
    ASSERT_EQ(lines.size(), 2) << logPath.toStdString();
    EXPECT_EQ(lines[0].value("operation").toString(), "test");
    EXPECT_EQ(lines[0].value("printer").toString(), "CorvaneSim");
    EXPECT_EQ(lines[0].value("port").toString(), "127.0.0.1:" + QString::number(sim->udpPort()));
    EXPECT_EQ(lines[1].value("operation").toString(), "update");
    EXPECT_EQ(lines[1].value("result").toString(), "succeeded");
    const QJsonObject file = lines[1].value("files").toArray().at(0).toObject();
    EXPECT_EQ(file.value("name").toString(), firmwarePath);
    // The SHA-256 of the three bytes "abc" written above, a well-known test value. As a constant
    // it does not depend on the code that computes the hash for the log.
    EXPECT_EQ(file.value("sha256").toString(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(WindowWithPrinter, AnOperationLogThatCannotBeWrittenIsSaidOnceAndStopsNothing)
{
    const QString logPath = kvApplicationOperationLogPath();
    QFile::remove(logPath);
    // A folder cannot be opened as a file for writing, whatever rights the user running the test
    // has, so the failure does not depend on permissions.
    ASSERT_TRUE(QDir().mkpath(logPath));  // a folder where the file should be
    start();
    ASSERT_TRUE(runOperation("btnDebugTest"));
    // The record is written from the log's own thread: its problem follows.
    const QString said = "Find Printer CorvaneSim - operation log not written: " + logPath;
    // Compared by its beginning, because the system's reason may follow the path. The wait is
    // needed since the operation's own result is shown before the log's problem is added to it.
    EXPECT_TRUE(QTest::qWaitFor([this, &said] { return statusText(*window).startsWith(said); }, kOperationTimeoutMs))
        << statusText(*window).toStdString();
    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_EQ(statusText(*window), "Find Printer CorvaneSim");
    // The path is shared with the other log tests, and the QFile::remove they start with does not
    // remove a folder. Left in place, it would make their records fail too.
    QDir(logPath).removeRecursively();
}

TEST_F(WindowWithPrinter, ALogAnotherProgramKeepsLockedNeitherFreezesTheWindowNorGetsTheRecordLate)
{
    const QString logPath = kvApplicationOperationLogPath();
    QFile::remove(logPath);
    // The test opens the log before the window has written anything, and O_CREAT makes the file
    // but not the folder around it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(logPath).absolutePath()));
    start();
    {
        // Another program reading the log holds a shared lock the whole time.
        const int reader = ::open(QFile::encodeName(logPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(reader, 0);
        // flock ties a lock to the open file description, not to the process, so this one also
        // stands in the way of a descriptor the window opens in this same program. A shared lock
        // is enough to hold off a writer that wants an exclusive one.
        ASSERT_EQ(::flock(reader, LOCK_SH), 0);
        ASSERT_TRUE(runOperation("btnDebugTest"));
        // The plain result is there while the lock is still held, so the operation did not wait
        // for the log. The remark about the lost record is added later, hence the wait below.
        EXPECT_EQ(statusText(*window), "Find Printer CorvaneSim");
        const QString said = "Find Printer CorvaneSim - the operation log is locked by another program; this record "
                             "was not written";
        EXPECT_TRUE(QTest::qWaitFor([this, &said] { return statusText(*window) == said; }, kOperationTimeoutMs))
            << statusText(*window).toStdString();
        ::close(reader);
    }
    // The record given up stays unwritten; the next one is written.
    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_TRUE(QTest::qWaitFor([&logPath] { return readFile(logPath).count('\n') >= 1; }, kOperationTimeoutMs));
    // Exactly one line: had the record given up above been kept and written after the lock was
    // released, there would be two.
    EXPECT_EQ(readFile(logPath).count('\n'), 1) << readFile(logPath).toStdString();
    QFile::remove(logPath);
}

TEST_F(WindowWithPrinter, APrinterNameChosenFromTheListReachesThatPrinterUnlessTwoReportedIt)
{
    start();
    NetDiscoverThread* thread = searchWhenIdle(*window);
    ASSERT_NE(thread, nullptr);
    reportPrinter("127.0.0.1", "00-1B-2C-3D-4E-5F", "127.0.0.1", "Office-1", thread);
    ASSERT_TRUE(chooseAddress(*window, "Office-1"));
    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_EQ(statusText(*window), "Find Printer CorvaneSim");

    // A second printer with the same name: refused before anything is sent.
    reportPrinter("127.0.0.1", "00-1B-2C-3D-4E-60", "127.0.0.2", "Office-1", thread);
    // A click and not runOperation(), because no operation begins. The window is already unlocked
    // and the refusal already shown when the click returns, and the message names both addresses
    // to choose from.
    click(*window, "btnDebugTest");
    EXPECT_FALSE(isLocked(*window));
    EXPECT_EQ(statusText(*window), "Open Port Failed Office-1:" + QString::number(sim->udpPort())
                                       + ": Office-1 was reported by printers at 127.0.0.1, 127.0.0.2; choose one address");
}

TEST_F(WindowWithPrinter, ASearchAnswerCannotRedirectATypedName)
{
    start();
    NetDiscoverThread* thread = searchWhenIdle(*window);
    ASSERT_NE(thread, nullptr);
    // An answer in the name "localhost" from an address where no printer
    // listens; the system resolves the name to 127.0.0.1, where one does.
    reportPrinter("127.0.0.1", "00-1B-2C-3D-4E-5F", "127.0.0.2", "localhost", thread);
    typeAddress(*window, "localhost");
    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_EQ(statusText(*window), "Find Printer CorvaneSim");
}

TEST_F(WindowWithPrinter, UpdateSendsTheChosenProgram)
{
    start();
    const QString firmwarePath = work.filePath("firmware.bin");
    const QByteArray firmware = kvTestPattern(1000, 99);
    writeFile(firmwarePath, firmware);

    driver.expect<QFileDialog>([firmwarePath](QFileDialog* dialog) { chooseFiles(dialog, {firmwarePath}); });
    click(*window, "btnSelectProgram");
    ASSERT_TRUE(driver.allShown());
    const QString shown = child<QLineEdit>(*window, "lineEditProgram")->text();
    // The field shows the path relative to the application, and the update below must find the
    // file again from that form.
    EXPECT_EQ(shown, kvToRelativeToApplication(firmwarePath));
    EXPECT_FALSE(shown.startsWith('/'));

    ASSERT_TRUE(runOperation("btnUpdateProgram"));
    EXPECT_TRUE(statusText(*window).startsWith("Update Success Used Time")) << statusText(*window).toStdString();
    // The simulator writes the received image in its own time, so the file is polled for instead
    // of read once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return printerFile("firmware-1.bin") == firmware; }, 5000));

    // A path typed with backslashes is taken as well.
    child<QLineEdit>(*window, "lineEditProgram")->setText(QString(shown).replace('/', '\\'));
    ASSERT_TRUE(runOperation("btnUpdateProgram"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return printerFile("firmware-2.bin") == firmware; }, 5000));
}

TEST_F(WindowWithPrinter, ProgressBarFollowsATransferAndHidesAfterIt)
{
    start();
    const QString firmwarePath = work.filePath("firmware.bin");
    writeFile(firmwarePath, kvTestPattern(2000, 42));
    child<QLineEdit>(*window, "lineEditProgram")->setText(kvToRelativeToApplication(firmwarePath));
    auto* bar = child<QProgressBar>(*window, "progressTransfer");
    EXPECT_TRUE(bar->isHidden()) << "no transfer yet";

    // Each value as it is set, and whether the operator could see it then.
    QList<int> values;
    bool alwaysShown = true;
    // Connected before the update starts so that the first value is caught too. valueChanged is
    // emitted only when the value differs, so a leading 0 also shows that the bar did not already
    // stand at 0.
    QObject::connect(bar, &QProgressBar::valueChanged, [&](int value) {
        values << value;
        alwaysShown = alwaysShown && bar->isVisible();
    });
    ASSERT_TRUE(runOperation("btnUpdateProgram"));
    EXPECT_TRUE(statusText(*window).startsWith("Update Success Used Time")) << statusText(*window).toStdString();

    // Hundredths of a percent before 256-byte windows (as the texts 0.00%
    // to 89.60% say), then the whole. Steps closer than 56 ms may be
    // skipped, never the first or the last.
    ASSERT_GE(values.size(), 3);
    EXPECT_EQ(values.first(), 0);
    // 2000 bytes make eight windows of up to 256 bytes. Before the last one 7 * 256 = 1792 bytes
    // are sent, which is 89.60% or 8960; the end is 10000. Both must be there even when steps
    // between were skipped.
    EXPECT_EQ(values.mid(values.size() - 2), (QList<int>{8960, 10000}));
    for (int i = 1; i < values.size(); ++i) {
        EXPECT_GT(values.at(i), values.at(i - 1));
        // One window of 256 bytes out of 2000 is 12.8%, or 1280 hundredths, so each value before
        // the last is a multiple of 1280. The final 10000 is not, as the eighth window is shorter.
        EXPECT_TRUE(values.at(i) % 1280 == 0 || values.at(i) == 10000) << values.at(i);
    }
    EXPECT_EQ(bar->maximum(), 10000);
    EXPECT_TRUE(alwaysShown);
    EXPECT_TRUE(bar->isHidden()) << "the transfer is over";

    // An operation without a transfer leaves it hidden.
    values.clear();
    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_TRUE(values.isEmpty());
    EXPECT_TRUE(bar->isHidden());
}

TEST_F(WindowWithPrinter, FontsGoToTheAddressesInTheirNames)
{
    start();
    // The number in parentheses is the hexadecimal address. The file for the higher address is
    // chosen first, so the first table row showing 0x001000 proves that the table is ordered by
    // address and not by choice.
    const QString first = work.filePath("(2000)second.bin");
    const QString second = work.filePath("(1000)first.bin");
    const QByteArray firstBytes = kvTestPattern(700, 3);
    const QByteArray secondBytes = kvTestPattern(300, 5);
    writeFile(first, firstBytes);
    writeFile(second, secondBytes);

    driver.expect<QFileDialog>([&](QFileDialog* dialog) { chooseFiles(dialog, {first, second}); });
    click(*window, "btnFontAdd");
    ASSERT_TRUE(driver.allShown());
    auto* table = child<QTableWidget>(*window, "tableWidgetFont");
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 1)->text(), "0x001000");

    ASSERT_TRUE(runOperation("btnDownloadFont"));
    EXPECT_TRUE(statusText(*window).startsWith("All File Download Success Used Time"))
        << statusText(*window).toStdString();
    // Both fonts are looked for in one and the same image of the printer's memory: 300 bytes from
    // 0x1000 and 700 from 0x2000. The ranges do not overlap, so neither font can hide an error in
    // the other.
    const auto fontsInMemory = [&] {
        const QByteArray image = printerFile("memory.bin");
        return image.mid(0x1000, 300) == secondBytes && image.mid(0x2000, 700) == firstBytes;
    };
    EXPECT_TRUE(QTest::qWaitFor(fontsInMemory, 5000));
}

TEST_F(WindowWithPrinter, CancelEndsARunningTransfer)
{
    // Every reply 200 ms late: a 64 KiB read would take about a minute.
    start({"--delay", "200"});
    answerRead(driver, "0x2C", "0", "0x10000");
    // A failed read opens no save dialog; one that opened would be cancelled here.
    bool saveDialogShown = false;
    // Registered although it should not run: if the dialog did open, it would be closed at once
    // and noted, instead of holding up the test. For that reason driver.allShown() is not asked
    // here.
    driver.expect<QFileDialog>([&saveDialogShown](QFileDialog* dialog) {
        saveDialogShown = true;
        dialog->reject();
    });

    click(*window, "btnDebugRead");
    ASSERT_TRUE(isLocked(*window));
    // A line ending in a percentage shows that data is moving. Cancelling before that would test a
    // stop ahead of the transfer and not one in the middle of it.
    ASSERT_TRUE(QTest::qWaitFor([this] { return statusText(*window).endsWith('%'); }, kOperationTimeoutMs))
        << "the transfer is under way";
    click(*window, "btnCancel");
    // Five seconds is far less than the rest of the read would take, so an unlocked window within
    // that time comes from the cancel and not from the read finishing.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !isLocked(*window); }, 5000)) << "the controls come back";
    EXPECT_FALSE(saveDialogShown);
    EXPECT_TRUE(dumpText(*window).isEmpty());
    // The status line says so, and the bar stays where the read stopped.
    EXPECT_TRUE(QRegularExpression("^Read Cancelled at \\d{1,3}\\.\\d\\d%$").match(statusText(*window)).hasMatch())
        << statusText(*window).toStdString();
    EXPECT_TRUE(child<QProgressBar>(*window, "progressTransfer")->isVisible());

    // The next operation runs normally.
    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_EQ(statusText(*window), "Find Printer CorvaneSim");
}

TEST_F(WindowWithPrinter, AnUpdateThatCannotStartEndsOnAFailureLine)
{
    start();
    const QString missing = work.filePath("no-such-firmware.bin");
    child<QLineEdit>(*window, "lineEditProgram")->setText(missing);
    // The operation counts as run: it begins, finds no file and ends by itself, so the result is
    // read from the status line and not from runOperation()'s return value.
    ASSERT_TRUE(runOperation("btnUpdateProgram"));
    EXPECT_EQ(statusText(*window), "Update Failed: " + missing + ": no such file");
    EXPECT_TRUE(child<QProgressBar>(*window, "progressTransfer")->isHidden()) << "no transfer ran";
}

// The window names its printer as typed, in its messages and its records,
// also when that is no address: the worker says so in its open-port words.
// Its records are a single printer's, without a line's target and attempt.
TEST_F(WindowWithPrinter, ThePrinterKeepsTheNameTheOperatorTyped)
{
    const QString logPath = kvApplicationOperationLogPath();
    QFile::remove(logPath);
    start();
    // Three numbers are no full IPv4 address, though inet_aton would accept them and read 1.2.0.3.
    // The window must refuse them rather than contact a printer the operator did not mean.
    useNetwork(*window, "1.2.3", "5100");
    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_EQ(statusText(*window), "Open Port Failed 1.2.3:5100: 1.2.3 is not a valid IPv4 address");

    // The record must keep "localhost" as typed, even though the connection goes to 127.0.0.1.
    const QString byName = "localhost:" + QString::number(sim->udpPort());
    useNetwork(*window, "localhost", QString::number(sim->udpPort()));
    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_EQ(statusText(*window), "Find Printer CorvaneSim");

    const QList<QJsonObject> lines = logLines(logPath);
    ASSERT_EQ(lines.size(), 2) << logPath.toStdString();
    EXPECT_EQ(lines[0].value("port").toString(), "1.2.3:5100");
    EXPECT_EQ(lines[0].value("stage").toString(), "open");
    EXPECT_EQ(lines[1].value("port").toString(), byName);
    EXPECT_EQ(lines[1].value("result").toString(), "succeeded");
    for (const QJsonObject& line : lines) {
        EXPECT_FALSE(line.contains("target"));
        EXPECT_FALSE(line.contains("attempt"));
    }
}

TEST_F(WindowWithPrinter, AFailureKeepsItsVerdictInSightAndIsMarkedUntilTheNextOperation)
{
    // Made before start() so that the window is built and laid out with this font, and kept until
    // the test ends. Together with the fixed width below it decides where the text is cut.
    const AppFont desktopFont(9);
    start();
    window->resize(600, 600);
    QApplication::processEvents();
    ASSERT_EQ(window->width(), 600);
    // Twelve times nine characters plus "missing.bin" gives a name of 119: too long for the label,
    // but below the usual limit of 255 for a file name, so the failure is still "no such file".
    const QString missing = work.filePath(QString("firmware-").repeated(12) + "missing.bin");
    child<QLineEdit>(*window, "lineEditProgram")->setText(missing);
    ASSERT_TRUE(runOperation("btnUpdateProgram"));
    const QString line = "Update Failed: " + missing + ": no such file";
    ASSERT_EQ(statusText(*window), line);
    auto* label = child<QLabel>(*window, "labelInfo");
    ASSERT_LT(label->text().size(), line.size()) << "shown whole: too short to show where it is cut";
    // The end goes, never the start that says how it ended.
    EXPECT_TRUE(label->text().startsWith("Update Failed: ")) << label->text().toStdString();
    // 0x2026 is the single ellipsis character, not three dots. What it replaces in the label must
    // be found in the tooltip, which is checked next.
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(label->toolTip().contains("missing.bin: no such file")) << label->toolTip().toStdString();
    auto* verdict = child<QLabel>(*window, "labelVerdict");
    EXPECT_TRUE(verdict->isVisible());
    EXPECT_EQ(verdict->text(), "Failed");

    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_EQ(statusText(*window), "Find Printer CorvaneSim");
    EXPECT_FALSE(verdict->isVisible());
}

TEST_F(WindowWithPrinter, ClosingDuringAnOperationAsksAndCancelsOnlyWhenConfirmed)
{
    start({"--delay", "200"});  // a 64 KiB read would take about a minute
    answerRead(driver, "0x2C", "0", "0x10000");
    click(*window, "btnDebugRead");
    ASSERT_TRUE(QTest::qWaitFor([this] { return statusText(*window).endsWith('%'); }, kOperationTimeoutMs));

    QString question;
    driver.expect<QMessageBox>([&question](QMessageBox* box) {
        question = box->text();
        box->button(QMessageBox::No)->click();
    });
    // QWidget::close() returns false when the window declines to close. The question is asked and
    // answered inside this call, so its text can be checked right after it.
    EXPECT_FALSE(window->close()) << "No keeps the window";
    EXPECT_TRUE(question.contains("still running")) << question.toStdString();
    EXPECT_TRUE(isLocked(*window)) << "and the operation";
    // SetUp removed the settings file, so its absence shows that a declined close saved nothing.
    // The same path must exist after the confirmed one.
    EXPECT_FALSE(QFile::exists(windowConfigPath()));

    driver.expect<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(driver.allShown());
    // Checked without a wait: close() itself must return only after the cancelled read has ended,
    // otherwise the controls would still be locked here.
    EXPECT_FALSE(isLocked(*window)) << "the read was cancelled and waited for";
    EXPECT_TRUE(statusText(*window).startsWith("Read Cancelled at ")) << statusText(*window).toStdString();
    EXPECT_TRUE(QFile::exists(windowConfigPath())) << "the settings were saved";
}

TEST_F(WindowWithPrinter, TheProgramTabShowsAPackageAndDropsItForOneThatIsRefused)
{
    start();
    TestPackage package;
    package.models = QStringList{"LP-420", "LP-420T"};
    package.image = kvTestPattern(1000, 3);
    package.font = kvTestPattern(300, 4);
    package.versionAtLeast = "V2.0.0";
    package.notes = "Needs the V2 boot loader";
    const QString manifest = writeTestPackage(work.filePath("package"), package);
    answerPackage(driver, manifest);
    click(*window, "btnSelectPackage");
    ASSERT_TRUE(driver.allShown());
    const auto* view = child<QPlainTextEdit>(*window, "editPackage");
    // The version and the font's address are not set above but come from TestPackage's own
    // defaults, so changing those defaults changes the text expected here.
    EXPECT_EQ(view->toPlainText(), "Name: LP-420 firmware\n"
                                   "Version: V2.2.0\n"
                                   "Models: LP-420, LP-420T\n"
                                   "Requires at least: V2.0.0\n"
                                   "Image: image.bin\n"
                                   "    SHA-256: " + sha256Hex(package.image) + "\n"
                                   "Font at 0x001A0000: GB2312.bin\n"
                                   "    SHA-256: " + sha256Hex(package.font) + "\n"
                                   "Fonts read back after writing: no\n"
                                   "Notes: Needs the V2 boot loader");
    EXPECT_EQ(child<QLineEdit>(*window, "lineEditPackage")->text(), manifest);
    EXPECT_TRUE(child<QPushButton>(*window, "btnApplyPackage")->isEnabled());

    // A refused choice leaves no package to apply, not even the one before.
    struct Refusal {
        const char* what;
        std::function<void()> spoil;
        QString said;
    };
    // The first case swaps in another image of the same 1000 bytes' length, so only the hash can
    // tell them apart. The second makes the manifest unreadable; its text is a prefix, as the
    // parser's reason may follow.
    const Refusal refusals[] = {
        {"an image changed after packaging",
         [&] { writeFile(work.filePath("package/image.bin"), kvTestPattern(1000, 5)); },
         "Package Refused: " + manifest + ": image.bin has SHA-256 " + sha256Hex(kvTestPattern(1000, 5))
             + ", the package says " + sha256Hex(package.image)},
        {"no manifest", [&] { writeFile(manifest, "not JSON"); }, "Package Refused: " + manifest},
    };
    for (const Refusal& refusal : refusals) {
        // Each round first restores a good package and shows it. Without that the view would still
        // be empty from the round before, and the checks that a refusal empties it would pass
        // without proving anything.
        writeTestPackage(work.filePath("package"), package);
        answerPackage(driver, manifest);
        click(*window, "btnSelectPackage");
        ASSERT_FALSE(view->toPlainText().isEmpty()) << refusal.what;
        refusal.spoil();
        answerPackage(driver, manifest);
        click(*window, "btnSelectPackage");
        ASSERT_TRUE(driver.allShown()) << refusal.what;
        EXPECT_TRUE(statusText(*window).startsWith(refusal.said))
            << refusal.what << ": " << statusText(*window).toStdString();
        EXPECT_TRUE(view->toPlainText().isEmpty()) << refusal.what;
        EXPECT_TRUE(child<QLineEdit>(*window, "lineEditPackage")->text().isEmpty()) << refusal.what;
        EXPECT_FALSE(child<QPushButton>(*window, "btnApplyPackage")->isEnabled()) << refusal.what;
    }
}

TEST_F(WindowWithPrinter, ApplyPackageWritesOnlyToAPrinterThePackageIsFor)
{
    const QString logPath = kvApplicationOperationLogPath();
    TestPackage package;
    package.image = kvTestPattern(1000, 3);
    package.versionAtLeast = "V2.0.0";
    const QString manifest = writeTestPackage(work.filePath("package"), package);
    struct Printer {
        const char* id;
        QString line;        // the status line at the end
        const char* result;  // and the operation log's
        const char* stage;
        bool written;
    };
    // The package is for LP-420, version V2.2.0, and needs at least V2.0.0. V1.9.0 is too old,
    // V3.0.0 would be a step back, V2.2.0 is already there, and V2.1.7 lies between and gets the
    // image. LP-300 V1.0.0 fails on both model and version; the model is what is reported, so it
    // is checked first.
    const Printer printers[] = {
        {"LP-300 V1.0.0", "Apply Package Refused: LP-300 V1.0.0 is not a model of this package (LP-420)", "refused",
         "model", false},
        {"LP-420 V1.9.0", "Apply Package Refused: LP-420 V1.9.0 runs V1.9.0; this package needs at least V2.0.0",
         "refused", "requires", false},
        {"LP-420 V3.0.0", "Apply Package Refused: LP-420 V3.0.0 runs V3.0.0, newer than this package's V2.2.0",
         "refused", "downgrade", false},
        {"LP-420 V2.2.0", "Package Unchanged: LP-420 V2.2.0 already runs V2.2.0", "succeeded", "", false},
        // This simulator keeps its identification across the restart.
        {"LP-420 V2.1.7", "Apply Package Failed: the printer restarted with V2.1.7: it did not take the image",
         "failed", "confirm", true},
    };
    for (const Printer& printer : printers) {
        // With a fresh log in each round the one record found below belongs to this printer. The
        // round before waited for its own record, so that one cannot arrive late in the new file.
        QFile::remove(logPath);
        const QString simLog = work.filePath(QString("sim-%1.log").arg(printer.id));
        start({"--id", printer.id, "--log", simLog});
        answerPackage(driver, manifest);
        click(*window, "btnSelectPackage");
        ASSERT_TRUE(driver.allShown());
        ASSERT_TRUE(runOperation("btnApplyPackage")) << printer.id;
        EXPECT_EQ(statusText(*window), printer.line) << printer.id;
        // The mark stands for a failure alone: a refusal or an unchanged printer ends without it,
        // though neither wrote anything.
        EXPECT_EQ(child<QLabel>(*window, "labelVerdict")->isVisible(), QString(printer.result) == "failed")
            << printer.id;
        // The printer was asked who it is in every case; only one it is
        // ready for got the image.
        EXPECT_TRUE(readFile(simLog).contains("recv 0x0020")) << printer.id;
        // The image of 1000 bytes travels in four frames, three of 256 bytes and one of 232. A
        // printer that is refused or already up to date must receive none.
        EXPECT_EQ(imageFramesReceived(simLog), printer.written ? 4 : 0) << printer.id;
        EXPECT_EQ(printerFile("firmware-1.bin"), printer.written ? package.image : QByteArray()) << printer.id;

        ASSERT_TRUE(QTest::qWaitFor([&] { return logLines(logPath).size() == 1; }, kOperationTimeoutMs)) << printer.id;
        const QJsonObject record = logLines(logPath).first();
        EXPECT_EQ(record.value("operation").toString(), "apply") << printer.id;
        EXPECT_EQ(record.value("result").toString(), printer.result) << printer.id;
        EXPECT_EQ(record.value("stage").toString(), printer.stage) << printer.id;
        EXPECT_EQ(record.value("identification_before").toString(), printer.id);
        // Otherwise the next round would find this round's firmware-1.bin and take it for an image
        // sent to a printer that should get none.
        QDir(work.filePath("dump")).removeRecursively();
    }
}
