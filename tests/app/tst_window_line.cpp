// The window's Line tab: its table filled from the search, the port lists
// and the add field; runs over several simulated printers on loopback UDP
// (and a port where nothing answers), seen where the operator sees them
// (rows, summary line) and where the printers and the operation log keep
// them; Cancel; the table across a restart; the tab at 600 pixels.

#include "KvConfigLocation.h"
#include "KvSimChild.h"
#include "KvTestData.h"
#include "KvTestQt.h"
#include "NamespacedPrinter.h"
#include "QtPrinters.h"
#include "WindowTestSupport.h"
#include "posix/KvPortListing_posix.h"
#include "widget.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QDir>
#include <QSettings>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <vector>

// Texts beside a failed expectation.
std::ostream& operator<<(std::ostream& out, const QString& text)
{
    // The text goes out as UTF-8, so the "·" and "→" in the expected texts stay readable in a
    // failure message.
    return out << text.toStdString();
}

// An empty list prints as [], and a list of one empty text does too.
std::ostream& operator<<(std::ostream& out, const QStringList& list)
{
    return out << '[' << list.join('|') << ']';
}

namespace {

// The values are passed straight to QTableWidget::item() as column numbers, so their order has to
// follow the table's own columns. Progress, for example, is column 5.
enum Column { Use, Kind, Name, Printer, State, Progress, Result };

// Long enough for a printer that never answers (20 attempts, about 25 s),
// with room for a busy machine.
constexpr int kRunTimeoutMs = 120000;

// The table is looked up on each call instead of being kept, so the helpers go on working after a
// test has opened a second window.
QTableWidget* lineTable(Widget& window)
{
    return child<QTableWidget>(window, "tableLineTargets");
}

// A cell without an item reads as an empty text. An expected "" therefore covers both a blank item
// and one that was never made.
QString cell(Widget& window, int row, int column)
{
    const QTableWidgetItem* item = lineTable(window)->item(row, column);
    return item ? item->text() : QString();
}

// One text per row, top to bottom. Comparing the result with a list checks the number of rows and
// their order as well as the texts; a table without rows gives an empty list.
QStringList columnTexts(Widget& window, int column)
{
    QStringList texts;
    for (int row = 0; row < lineTable(window)->rowCount(); ++row)
        texts << cell(window, row, column);
    return texts;
}

// Reads the tooltip, not the label's own text: in a narrow window the label may be shortened,
// while the tooltip keeps the whole line.
QString summary(Widget& window)
{
    return child<QLabel>(window, "labelLineSummary")->toolTip();
}

void showLineTab(Widget& window)
{
    auto* tabs = child<QTabWidget>(window, "tabWidget");
    tabs->setCurrentWidget(child<QWidget>(window, "tabLine"));
}

// Types a printer into the add field as the operator does, kind first.
void addByHand(Widget& window, const QString& kind, const QString& name)
{
    auto* kinds = child<QComboBox>(window, "cbxLineKind");
    // findText() gives -1 for a kind the box does not offer, and that would leave no kind
    // selected. The callers use "net", "com" and "usb".
    kinds->setCurrentIndex(kinds->findText(kind));
    auto* field = child<QLineEdit>(window, "lineEditLineName");
    // A name typed earlier may still be in the field, and keyClicks() adds to what is there, so
    // the field is emptied first.
    field->clear();
    QTest::keyClicks(field, name);
    QTest::keyClick(field, Qt::Key_Return);
}

// A line run holds the window: nothing that starts an operation can be
// pressed, the other tabs cannot be reached, Cancel and the table can.
bool heldByLineRun(Widget& window)
{
    auto* tabs = child<QTabWidget>(window, "tabWidget");
    // One enabled control is enough to make this false. It looks at the window only at the moment
    // of the call and waits for nothing, so call it right after the press that starts a run or
    // while a run is known to be going.
    return !child<QGroupBox>(window, "groupBoxPort")->isEnabled() && !child<QGroupBox>(window, "groupBoxProto")->isEnabled()
        && !tabs->isTabEnabled(0) && !tabs->isTabEnabled(1) && !tabs->isTabEnabled(2)
        && !child<QPushButton>(window, "btnLineTestAll")->isEnabled()
        && !child<QPushButton>(window, "btnLineUpdateAll")->isEnabled()
        && !child<QPushButton>(window, "btnLineFontsAll")->isEnabled()
        && !child<QPushButton>(window, "btnLineApplyPackage")->isEnabled()
        && !child<QPushButton>(window, "btnLineCheckPackage")->isEnabled()
        && !child<QPushButton>(window, "btnLineAddTarget")->isEnabled()
        && child<QPushButton>(window, "btnCancel")->isEnabled() && lineTable(window)->isEnabled();
}

// Samples one control of each group that heldByLineRun() checks. It is not the exact opposite of
// that function: in a half-released window both are false.
bool freeAgain(Widget& window)
{
    auto* tabs = child<QTabWidget>(window, "tabWidget");
    return child<QGroupBox>(window, "groupBoxPort")->isEnabled() && tabs->isTabEnabled(1)
        && child<QPushButton>(window, "btnLineTestAll")->isEnabled();
}

// Presses a button of the tab and waits for the run it starts to end.
bool runLine(Widget& window, const char* button)
{
    // The press has to put the window on hold before it returns. If it did not, freeAgain() would
    // be true at once and the wait below would end before the run had begun; that case is reported
    // as false here.
    click(window, button);
    if (!heldByLineRun(window))
        return false;
    // qWaitFor() keeps the event loop turning, which the run needs to make progress. It gives
    // false if the window is still held after kRunTimeoutMs.
    return QTest::qWaitFor([&window] { return freeAgain(window); }, kRunTimeoutMs);
}

// Reads the whole log. SetUp() deletes the file, so the lines are those of the current test, or
// those written since a test last removed the file itself.
QList<QJsonObject> logLines()
{
    return kvJsonLines(readFile(kvApplicationOperationLogPath()));
}

// A bound UDP port on loopback that reads nothing and answers nothing: a
// printer that has gone silent.
class SilentPort {
public:
    SilentPort()
    {
        // SOCK_CLOEXEC keeps simulators started later from inheriting the socket. With an
        // inherited copy the port would stay taken after the destructor has closed this one.
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Zero-initialised, so sin_port is 0 and the kernel picks a free port at bind();
        // getsockname() then writes the chosen number into the same structure.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The order matters: || stops at the first failure, so bind() is not tried without a
        // socket, and the port is not asked for before it has been assigned.
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            qFatal("no UDP port on loopback");
        port = ntohs(address.sin_port);
    }
    ~SilentPort() { ::close(fd); }
    // A copy would own the same descriptor and close it a second time, so a SilentPort is held in
    // place or through a unique_ptr.
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;

    uint16_t port = 0;

private:
    int fd = -1;
};

// A UDP port on loopback where nothing listens now.
uint16_t unusedUdpPort()
{
    // The temporary lives until the end of the return statement: its port number is copied out
    // first, then the destructor closes the socket. The caller gets a number that nothing holds,
    // which startPrinter() can bind later.
    return SilentPort().port;
}

// The summary says these counts, then the run's time.
bool summaryCounts(Widget& window, const QString& counts)
{
    // escape() makes the counts match literally, and the anchors make them the whole summary: "1
    // verified, 0 failed" would match "1 verified, 0 failed · 00:07" but not the same line with
    // another count in front.
    return QRegularExpression("^" + QRegularExpression::escape(counts) + " · \\d\\d:\\d\\d$")
        .match(summary(window))
        .hasMatch();
}

// The form for runs other than package runs. summaryPattern(3, 1, 0) matches "3 succeeded, 1
// failed, 0 cancelled · 00:26"; the time may be any four digits, as it depends on the machine.
QRegularExpression summaryPattern(int succeeded, int failed, int cancelled)
{
    return QRegularExpression(QStringLiteral("^%1 succeeded, %2 failed, %3 cancelled · \\d\\d:\\d\\d$")
                                  .arg(succeeded)
                                  .arg(failed)
                                  .arg(cancelled));
}

// Holds one window and the simulated printers it talks to. googletest builds a new fixture for
// each test, so printer numbers start again at 0. A printer's number is its place in `printers`
// and also names its dump directory and log files; it need not be its row in the table.
class WindowLine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this, a table saved by an earlier test would appear in the new window and shift
        // the row numbers.
        removeWindowConfig();
        QFile::remove(kvApplicationOperationLogPath());
    }
    void TearDown() override
    {
        // The window goes before its configuration is removed, so that anything it might still
        // write while being destroyed does not reach the next test.
        window.reset();
        removeWindowConfig();
        // Removing one end of a veth pair removes the other too. The commands are joined with ";"
        // and their errors dropped, so a pair that was never made does not keep the others from
        // being removed.
        if (madeLinks)
            sh("ip link del cvL1 2>/dev/null; ip link del cvL2 2>/dev/null; ip link del cvL3 2>/dev/null");
    }

    void openWindow()
    {
        // On a second call the new Widget is built before the assignment destroys the old one.
        // What the new window is to find must therefore have been saved by close(), not by the old
        // window's destructor.
        window = std::make_unique<Widget>();
        window->show();
        showLineTab(*window);
    }

    // A printer on its own loopback port, identifying itself as `id`.
    KvSimChild& startPrinter(const QString& id, uint16_t port = 0)
    {
        // printers.size() is read before the vector grows, so the simulator gets the number it
        // will have as an index: the first started is 0. With port 0 the number in use is learnt
        // afterwards, through address().
        printers.push_back(std::make_unique<KvSimChild>(simArgs(printers.size(), id, port, "")));
        // Stops the whole test program, as no test here can say anything without its printer.
        if (!printers.back()->isListening())
            qFatal("corvane-printer-sim from %s gave no listening banner", qPrintable(kvTestSim()));
        // The reference stays good when more printers are started: the vector moves its
        // unique_ptrs, not the objects they point to.
        return *printers.back();
    }
    // A printer's simulator, its frames logged to sim<printer><logSuffix>.log.
    QStringList simArgs(size_t printer, const QString& id, uint16_t port, const QString& logSuffix) const
    {
        return kvSimUdpArgs(port)
            + QStringList{"--id", id, "--dump-dir", dumpDir(printer), "--log", simLog(printer, logSuffix)};
    }
    // Where the tests look for what a simulator received: firmware-1.bin for its first image,
    // memory.bin for font data.
    QString dumpDir(size_t printer) const { return work.filePath(QString("dump%1").arg(printer)); }
    QString simLog(size_t printer, const QString& suffix = "") const
    {
        // simLog(0, "-before") is sim0-before.log in the work directory. A separate suffix for
        // each restart lets frames be counted for one life of the printer alone.
        return work.filePath(QString("sim%1%2.log").arg(printer).arg(suffix));
    }
    // Asks the simulator for its port on every call. at() throws for a printer that has not been
    // started.
    QString address(size_t printer) const { return "127.0.0.1:" + QString::number(printers.at(printer)->udpPort()); }

    // Declared first and so destroyed last: the simulators writing into this directory are gone
    // before it is deleted.
    QTemporaryDir work;
    std::vector<std::unique_ptr<KvSimChild>> printers;
    std::unique_ptr<Widget> window;
    bool madeLinks = false;  // veth pairs of the search test, removed at its end
};

} // namespace

TEST_F(WindowLine, UpdateAllReachesEveryPrinterAndTheOneThatFailedShowsOnItsRow)
{
    for (const char* id : {"Printer-A", "Printer-B", "Printer-C"})
        startPrinter(id);
    // Taken after the three simulators are listening, so the kernel cannot hand out one of their
    // ports.
    const uint16_t deadPort = unusedUdpPort();
    const QString firmwarePath = work.filePath("firmware.bin");
    const QByteArray firmware = kvTestPattern(3000, 11);
    writeFile(firmwarePath, firmware);
    openWindow();
    child<QLineEdit>(*window, "lineEditProgram")->setText(firmwarePath);
    addByHand(*window, "net", address(0));
    // The dead port sits in the second row on purpose: from there on row and printer numbers
    // differ (row 2 is printer 1, row 3 is printer 2), so a result put on the wrong row shows up.
    addByHand(*window, "net", "127.0.0.1:" + QString::number(deadPort));
    addByHand(*window, "net", address(1));
    addByHand(*window, "net", address(2));
    ASSERT_EQ(lineTable(*window)->rowCount(), 4);

    ASSERT_TRUE(runLine(*window, "btnLineUpdateAll"));
    EXPECT_EQ(columnTexts(*window, State), (QStringList{"Succeeded", "Failed", "Succeeded", "Succeeded"}));
    // Each row names the printer its own address reached.
    EXPECT_EQ(columnTexts(*window, Printer), (QStringList{"Printer-A", "", "Printer-B", "Printer-C"}));
    for (int row : {0, 2, 3}) {
        EXPECT_EQ(cell(*window, row, Progress), "100.00%");
        // Beside its text the cell keeps the progress as a number in hundredths of a percent:
        // 10000 is 100.00%.
        EXPECT_EQ(lineTable(*window)->item(row, Progress)->data(Qt::UserRole + 1).toInt(), 10000);
        EXPECT_TRUE(cell(*window, row, Result).startsWith("Update Success Used Time")) << cell(*window, row, Result);
    }
    EXPECT_EQ(cell(*window, 1, Result), "Update Failed: no valid reply after 20 attempts");
    // The silent printer already fails at the identification that comes before the update, so its
    // progress never starts.
    EXPECT_TRUE(cell(*window, 1, Progress).isEmpty()) << "nothing of the image was sent";
    // A failure is told by its word, its weight and its colour.
    const QTableWidgetItem* failedState = lineTable(*window)->item(1, State);
    EXPECT_TRUE(failedState->font().bold());
    // Colours are compared with each other, not with fixed values: the failed row's state and
    // result share one, and a succeeded row has another.
    EXPECT_EQ(failedState->foreground().color(), lineTable(*window)->item(1, Result)->foreground().color());
    EXPECT_NE(failedState->foreground().color(), lineTable(*window)->item(0, State)->foreground().color());
    EXPECT_TRUE(summaryPattern(3, 1, 0).match(summary(*window)).hasMatch()) << summary(*window);

    // The simulator is a process of its own and may finish writing its file after the window has
    // reported success, hence the wait of up to five seconds for each.
    for (size_t printer = 0; printer < 3; ++printer)
        EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(dumpDir(printer) + "/firmware-1.bin") == firmware; }, 5000))
            << "printer " << printer;

    // Every attempt is in the window's operation log, with the printer it
    // named and what the identification before the update said.
    const QList<QJsonObject> lines = logLines();
    ASSERT_EQ(lines.size(), 4);
    // Rows run side by side and may end in any order, so the lines are sorted by address before
    // they are compared.
    QMap<QString, QJsonObject> byTarget;
    for (const QJsonObject& line : lines)
        byTarget[line.value("target").toString()] = line;
    for (size_t printer = 0; printer < 3; ++printer) {
        const QJsonObject line = byTarget.value(address(printer));
        EXPECT_EQ(line.value("result").toString(), "succeeded") << address(printer);
        // Printer 1 gives 'A' + 1, that is "Printer-B". The cast is needed because the sum is an
        // integer, not a character.
        EXPECT_EQ(line.value("printer").toString(), QString("Printer-") + char('A' + printer));
    }
    EXPECT_EQ(byTarget.value("127.0.0.1:" + QString::number(deadPort)).value("result").toString(), "failed");

    // Retry failed runs the failed row only, once its printer is there.
    startPrinter("Printer-D", deadPort);
    ASSERT_TRUE(child<QPushButton>(*window, "btnLineRetryFailed")->isEnabled());
    ASSERT_TRUE(runLine(*window, "btnLineRetryFailed"));
    EXPECT_EQ(columnTexts(*window, State), (QStringList{"Succeeded", "Succeeded", "Succeeded", "Succeeded"}));
    EXPECT_EQ(cell(*window, 1, Printer), "Printer-D");
    // The summary counts the latest run alone: one row was retried, although four rows now read
    // Succeeded.
    EXPECT_TRUE(summaryPattern(1, 0, 0).match(summary(*window)).hasMatch()) << summary(*window);
    // Printer-D was the fourth to be started and so is printer 3, though its row is 1.
    EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(dumpDir(3) + "/firmware-1.bin") == firmware; }, 5000));
    // A second image sent to the same simulator would be stored as firmware-2.bin; its absence
    // shows that the retry left the succeeded rows alone.
    for (size_t printer = 0; printer < 3; ++printer)
        EXPECT_FALSE(QFile::exists(dumpDir(printer) + "/firmware-2.bin")) << "printer " << printer << " updated again";
    EXPECT_FALSE(child<QPushButton>(*window, "btnLineRetryFailed")->isEnabled()) << "nothing failed any more";
}

TEST_F(WindowLine, FontsGoToTheCheckedPrintersOnlyAndWithoutIdentificationWhenSoChosen)
{
    for (const char* id : {"Printer-A", "Printer-B", "Printer-C"})
        startPrinter(id);
    const QString fontPath = work.filePath("(1000)font.bin");
    const QByteArray font = kvTestPattern(700, 5);
    writeFile(fontPath, font);
    openWindow();
    // 0x1000 is the address the font is written to; the check of memory.bin below reads the same
    // place.
    setFontList(*window, {fontEntry(0x0022, 0x1000, fontPath)});
    for (size_t printer = 0; printer < 3; ++printer)
        addByHand(*window, "net", address(printer));
    // Row 1 is the middle one, so a run that simply took the first two rows would be noticed.
    lineTable(*window)->item(1, Use)->setCheckState(Qt::Unchecked);
    child<QCheckBox>(*window, "checkLineIdentify")->setChecked(false);

    ASSERT_TRUE(runLine(*window, "btnLineFontsAll"));
    // An unchecked row keeps an empty state and is left out of the summary, which counts two
    // printers, not three.
    EXPECT_EQ(columnTexts(*window, State), (QStringList{"Succeeded", "", "Succeeded"}));
    EXPECT_TRUE(cell(*window, 0, Result).startsWith("All File Download Success Used Time")) << cell(*window, 0, Result);
    EXPECT_EQ(columnTexts(*window, Printer), (QStringList{"", "", ""})) << "no printer was asked who it is";
    EXPECT_TRUE(summaryPattern(2, 0, 0).match(summary(*window)).hasMatch()) << summary(*window);
    // mid() gives fewer bytes, or none, while the file is missing or still short. The comparison
    // then fails and the wait goes on until all 700 bytes are at 0x1000.
    for (size_t printer : {size_t(0), size_t(2)})
        EXPECT_TRUE(QTest::qWaitFor([&] { return readFile(dumpDir(printer) + "/memory.bin").mid(0x1000, 700) == font; },
                                    5000))
            << "printer " << printer;
    EXPECT_FALSE(QFile::exists(dumpDir(1) + "/memory.bin")) << "the unchecked printer was written to";
    for (const QJsonObject& line : logLines())
        EXPECT_FALSE(line.contains("printer")) << QJsonDocument(line).toJson().toStdString();
}

TEST_F(WindowLine, CancelStopsEveryRowAndTheSummaryCountsThem)
{
    // Seventeen printers that never answer: sixteen run at once, the last
    // waits for its turn.
    std::vector<std::unique_ptr<SilentPort>> silent;
    openWindow();
    for (int i = 0; i < 17; ++i) {
        // Each socket is kept in the vector until the test ends. Were it closed, its port would no
        // longer be a printer that is silent but one that is absent.
        silent.push_back(std::make_unique<SilentPort>());
        addByHand(*window, "net", "127.0.0.1:" + QString::number(silent.back()->port));
    }
    ASSERT_EQ(lineTable(*window)->rowCount(), 17);

    click(*window, "btnLineTestAll");
    ASSERT_TRUE(heldByLineRun(*window));
    // Waits for the full sixteen, so that the Cancel below meets both kinds of row: those running
    // and the one still in the queue.
    ASSERT_TRUE(QTest::qWaitFor([this] { return columnTexts(*window, State).count("Running") == 16; }, kRunTimeoutMs))
        << columnTexts(*window, State);
    EXPECT_EQ(columnTexts(*window, State).count("Waiting"), 1);
    click(*window, "btnCancel");
    // Ten seconds is well below the 25 or so that a silent printer needs to fail by itself, so a
    // run that ends in this time ended because of Cancel.
    ASSERT_TRUE(QTest::qWaitFor([this] { return freeAgain(*window); }, 10000)) << "Cancel did not end the run";

    const QStringList states = columnTexts(*window, State);
    EXPECT_EQ(states.count("Cancelled"), 16) << states;
    EXPECT_EQ(states.count("Not run"), 1) << states;
    // The row that waited is looked up, as nothing here fixes which of the seventeen it is.
    const int notRun = states.indexOf("Not run");
    EXPECT_EQ(cell(*window, notRun, Result),
              "Communication Test Not Run: the run was cancelled before this printer's turn");
    // Any row that did run will do: row 0, or row 1 if row 0 is the one that waited.
    EXPECT_EQ(cell(*window, notRun == 0 ? 1 : 0, Result), "Communication Test Cancelled");
    // The summary has no count of its own for "Not run": the 16 cancelled rows and the 1 that
    // never started make 17.
    EXPECT_TRUE(summaryPattern(0, 0, 17).match(summary(*window)).hasMatch()) << summary(*window);
    EXPECT_FALSE(child<QPushButton>(*window, "btnLineRetryFailed")->isEnabled()) << "a cancel is no failure";
}

TEST_F(WindowLine, ClosingDuringALineRunAsksAndCancelsItWhenConfirmed)
{
    SilentPort first;
    SilentPort second;
    openWindow();
    addByHand(*window, "net", "127.0.0.1:" + QString::number(first.port));
    addByHand(*window, "net", "127.0.0.1:" + QString::number(second.port));
    click(*window, "btnLineTestAll");
    ASSERT_TRUE(QTest::qWaitFor([this] { return columnTexts(*window, State).count("Running") == 2; }, kRunTimeoutMs));

    DialogDriver driver;
    // The answer has to be set up before close() is called, as close() does not return until the
    // question has been answered.
    driver.expect<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::No)->click(); });
    EXPECT_FALSE(window->close()) << "No keeps the window";
    EXPECT_TRUE(heldByLineRun(*window)) << "and the run";

    driver.expect<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(driver.allShown());
    // Read straight after close() with no wait in between: the rows must have reached their final
    // state before close() returned. A closed window still exists, because the fixture owns it, so
    // its table can be read.
    EXPECT_EQ(columnTexts(*window, State), (QStringList{"Cancelled", "Cancelled"})) << "cancelled and waited for";
    EXPECT_TRUE(summaryPattern(0, 0, 2).match(summary(*window)).hasMatch()) << summary(*window);
}

TEST_F(WindowLine, EachPrinterIsListedOnce)
{
    QTemporaryDir sysfs;
    // Points the port lists at an invented sysfs tree, so the result does not depend on what is
    // plugged into the machine running the test.
    kvSetPortListingRoots(QFile::encodeName(sysfs.filePath("sys")).constData(), "/dev");
    // This entry alone makes the USB list offer /dev/usb/lp4.
    QDir().mkpath(sysfs.filePath("sys/class/usbmisc/lp4"));
    const QString adapter = sysfs.filePath("sys/devices/usb-serial/ttyUSB3");
    QDir().mkpath(adapter);
    // The directory has to exist before the "device" link can be made in it; the link leads to the
    // adapter's own directory above.
    QDir().mkpath(sysfs.filePath("sys/class/tty/ttyUSB3"));
    QFile::link(adapter, sysfs.filePath("sys/class/tty/ttyUSB3/device"));
    openWindow();

    struct Addition {
        const char* kind;
        const char* name;
        bool added;
    };
    const Addition additions[] = {
        {"net", "192.0.2.10:5101", true},
        {"net", "192.0.2.10:5101", false},
        {"net", "192.0.2.10", true},      // port 5100: another printer
        {"net", "192.0.2.10:5100", false},
        {"com", "ttyUSB3", true},
        {"com", "/dev/ttyUSB3", false},   // the same port, spelt in full
        {"usb", "/dev/usb/lp9", true},
    };
    for (const Addition& addition : additions) {
        const int before = lineTable(*window)->rowCount();
        addByHand(*window, addition.kind, addition.name);
        // Compared with the count just before this entry, so one wrong addition does not make the
        // later ones fail too.
        EXPECT_EQ(lineTable(*window)->rowCount(), before + (addition.added ? 1 : 0))
            << addition.kind << ' ' << addition.name;
        if (!addition.added) {
            EXPECT_TRUE(window->statusMessage().contains("is listed already")) << window->statusMessage();
        }
    }
    addByHand(*window, "net", "::1");
    EXPECT_EQ(window->statusMessage(), "Printer Not Added: IPv6 is not supported: ::1");

    // The port lists add what they list, once.
    for (int press = 0; press < 2; ++press) {
        // The serial list offers ttyUSB3, which is in the table already, and adds nothing. The USB
        // list adds lp4 at the first press and nothing at the second.
        click(*window, "btnLineAddSerial");
        click(*window, "btnLineAddUsb");
    }
    // The setting is shared by the whole program, while the tree it points to is deleted at the
    // end of this test, so it is taken back here.
    kvSetPortListingRoots(nullptr, nullptr);
    EXPECT_EQ(columnTexts(*window, Kind), (QStringList{"net", "net", "com", "usb", "usb"}));
    // New rows go to the end: the four entered by hand come first, in the order typed, then lp4
    // from the USB list. The names appear in the form the table keeps them, with the port filled
    // in.
    EXPECT_EQ(columnTexts(*window, Name),
              (QStringList{"192.0.2.10:5101", "192.0.2.10:5100", "ttyUSB3", "/dev/usb/lp9", "/dev/usb/lp4"}));
}

TEST_F(WindowLine, TheTableIsKeptAcrossARestart)
{
    openWindow();
    addByHand(*window, "net", "192.0.2.10:5101");
    addByHand(*window, "com", "ttyUSB0");
    addByHand(*window, "usb", "/dev/usb/lp1");
    addByHand(*window, "net", "192.0.2.11");
    // Row 1 is unchecked and row 3 removed, so the restart has to bring back a changed check mark
    // and must not bring back a deleted row.
    lineTable(*window)->item(1, Use)->setCheckState(Qt::Unchecked);
    lineTable(*window)->selectRow(3);
    click(*window, "btnLineRemove");
    child<QCheckBox>(*window, "checkLineIdentify")->setChecked(false);
    // Closing is what stores the table; the next openWindow() builds its window while this one
    // still exists.
    ASSERT_TRUE(window->close());

    openWindow();
    EXPECT_EQ(columnTexts(*window, Kind), (QStringList{"net", "com", "usb"}));
    EXPECT_EQ(columnTexts(*window, Name), (QStringList{"192.0.2.10:5101", "ttyUSB0", "/dev/usb/lp1"}));
    QList<bool> checked;
    for (int row = 0; row < lineTable(*window)->rowCount(); ++row)
        checked << (lineTable(*window)->item(row, Use)->checkState() == Qt::Checked);
    // Only the middle row was unchecked, which tells a kept state from all rows checked or all
    // unchecked.
    EXPECT_EQ(checked, (QList<bool>{true, false, true}));
    EXPECT_FALSE(child<QCheckBox>(*window, "checkLineIdentify")->isChecked());
    // The form's own settings are still there beside the table's.
    EXPECT_TRUE(QSettings(windowConfigPath(), QSettings::IniFormat).contains("Proto/ProtoHead"));
}

TEST_F(WindowLine, At600PixelsNoTextIsCutWithoutItsTooltip)
{
    startPrinter("Printer-With-A-Rather-Long-Identification-Text-V1.23");
    // A desktop's 9-point font, which the 600-pixel form is made for (the
    // offscreen platform's own is 12 points).
    const AppFont desktopFont(9);
    // The window is built after the font is in place, so that its layout is worked out with
    // 9-point text from the start.
    openWindow();
    window->resize(600, 600);
    addByHand(*window, "net", address(0));
    // A name far wider than its column. Neither this device nor the serial port below is expected
    // to exist, so both rows fail and the summary further down reads 1 succeeded, 2 failed.
    addByHand(*window, "usb", "/dev/serial/by-id/usb-Printer_Vendor_Inc._Label_Printer_Model_9000_0123456789-if00");
    addByHand(*window, "com", "ttyNoSuchPortAnywhere");
    ASSERT_TRUE(runLine(*window, "btnLineTestAll"));
    // Lets pending layout and resize events run, so the widths measured below are the final ones.
    QApplication::processEvents();
    // A window cannot become narrower than its contents' minimum, so a width above 600 means the
    // tab asks for more room than the form has.
    ASSERT_EQ(window->width(), 600) << "the tab widened the window";

    QTableWidget* table = lineTable(*window);
    int cut = 0;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column < table->columnCount(); ++column) {
            const QTableWidgetItem* item = table->item(row, column);
            const QRect shown = table->visualItemRect(item);
            // The 8 pixels allow for the margins around a cell's text: a text of 100 pixels in a
            // cell of 105 counts as cut, since 108 is more than 105. This errs towards asking for
            // a tooltip that is not strictly needed.
            if (item->text().isEmpty() || table->fontMetrics().horizontalAdvance(item->text()) + 8 <= shown.width())
                continue;
            ++cut;
            EXPECT_EQ(item->toolTip(), item->text()) << row << ',' << column;
        }
    }
    EXPECT_GT(cut, 0) << "nothing was long enough to be cut: the check above proved nothing";
    QHeaderView* header = table->horizontalHeader();
    for (int column = 0; column < table->columnCount(); ++column) {
        const QTableWidgetItem* item = table->horizontalHeaderItem(column);
        // The same test for the headings, with 12 pixels of margin.
        if (header->fontMetrics().horizontalAdvance(item->text()) + 12 > header->sectionSize(column)) {
            EXPECT_EQ(item->toolTip(), item->text()) << "header " << column;
        }
    }

    // Buttons and the check box show their whole text; the summary line is
    // shortened only with its whole text in the tooltip.
    for (QAbstractButton* button : child<QWidget>(*window, "tabLine")->findChildren<QAbstractButton*>())
        EXPECT_GE(button->width(), button->minimumSizeHint().width()) << button->objectName().toStdString();
    auto* line = child<QLabel>(*window, "labelLineSummary");
    EXPECT_TRUE(summaryPattern(1, 2, 0).match(line->toolTip()).hasMatch()) << line->toolTip();
    if (line->text() != line->toolTip()) {
        // 0x2026 is the ellipsis character, so a shortened summary shows that something was left
        // out.
        EXPECT_TRUE(line->text().contains(QChar(0x2026))) << line->text();
    }
}

TEST_F(WindowLine, FoundPrintersAreAddedOnceEachAndReachTheirPrinters)
{
    // The search goes out on every network the machine has, so the test runs only where loopback
    // is the sole interface.
    if (!onlyLoopback())
        GTEST_SKIP() << "not in a private network namespace: the window's search must not leave this machine";
    // Three printers, each alone behind its own veth pair, answering the
    // window's start-up search.
    std::vector<std::unique_ptr<NamespacedPrinter>> found;
    // Set before the first pair is made: if an ASSERT below ends the test halfway, TearDown()
    // still removes the pairs made so far.
    madeLinks = true;
    for (int i = 1; i <= 3; ++i) {
        const std::string n = std::to_string(i);
        ASSERT_TRUE(sh("ip link add cvL" + n + " type veth peer name cvL" + n + "p"));
        found.push_back(std::make_unique<NamespacedPrinter>("cvL" + n + "p", "10.79." + n + ".2", "Line-" + n,
                                                            "02:00:00:00:00:0" + n,
                                                            "--udp 10.79." + n + ".2:5100 --id Line-" + n));
        ASSERT_TRUE(found.back()->ready);
        // This end gets .1 in a /24 of its own, so each printer is reached through its own link
        // and no other.
        ASSERT_TRUE(sh("ip addr add 10.79." + n + ".1/24 dev cvL" + n + " && ip link set cvL" + n + " up"));
    }
    // The window searches as it starts, so the printers have to be ready by now.
    openWindow();
    ASSERT_NE(searchWhenIdle(*window), nullptr);

    click(*window, "btnLineAddFound");
    click(*window, "btnLineAddFound");
    QStringList names = columnTexts(*window, Name);
    // The order in which the answers arrive is not fixed, so the names are sorted before the
    // comparison.
    names.sort();
    EXPECT_EQ(names, (QStringList{"10.79.1.2:5100", "10.79.2.2:5100", "10.79.3.2:5100"}));

    ASSERT_TRUE(runLine(*window, "btnLineTestAll"));
    for (int row = 0; row < lineTable(*window)->rowCount(); ++row) {
        EXPECT_EQ(cell(*window, row, State), "Succeeded") << row;
        // 10.79.N.2 is Line-N.
        EXPECT_EQ(cell(*window, row, Printer), "Line-" + cell(*window, row, Name).mid(6, 1)) << row;
        EXPECT_EQ(cell(*window, row, Result), "Find Printer " + cell(*window, row, Printer));
    }
    EXPECT_TRUE(summaryPattern(3, 0, 0).match(summary(*window)).hasMatch()) << summary(*window);
}

TEST_F(WindowLine, APackageIsCheckedThenAppliedAndEachRowSaysWhatItDidToItsPrinter)
{
    startPrinter("LP-420 V2.1.7");
    startPrinter("LP-300 V1.0.0");
    startPrinter("LP-420 V2.2.0");
    startPrinter("LP-420 V2.1.7");  // keeps its identification across the restart
    TestPackage package;
    package.image = kvTestPattern(1000, 3);
    const QString manifest = writeTestPackage(work.filePath("package"), package);
    openWindow();
    for (size_t printer = 0; printer < 4; ++printer)
        addByHand(*window, "net", address(printer));
    // Rows 2 and 3 sit out the check, which is to leave them blank, and are checked again before
    // the package is applied.
    for (int row : {2, 3})
        lineTable(*window)->item(row, Use)->setCheckState(Qt::Unchecked);

    DialogDriver driver;
    // Queued before the press, since the package dialogs open while the click is being handled.
    answerPackage(driver, manifest);
    ASSERT_TRUE(runLine(*window, "btnLineCheckPackage"));
    ASSERT_TRUE(driver.allShown());
    EXPECT_EQ(columnTexts(*window, State), (QStringList{"Would write", "Refused (model)", "", ""}));
    EXPECT_EQ(columnTexts(*window, Printer), (QStringList{"LP-420 V2.1.7", "LP-300 V1.0.0", "", ""}));
    EXPECT_EQ(columnTexts(*window, Result),
              (QStringList{"Package Check: would write V2.2.0 over LP-420 V2.1.7",
                           "Apply Package Refused: LP-300 V1.0.0 is not a model of this package (LP-420)", "", ""}));
    // A package run has a summary of its own, with other words than the plain runs, hence
    // summaryCounts() in place of summaryPattern().
    EXPECT_TRUE(summaryCounts(*window, "1 would write, 0 unchanged, 1 refused, 0 failed, 0 cancelled"))
        << summary(*window);
    for (size_t printer : {size_t(0), size_t(1)}) {
        // Both halves are needed: the printer was asked for its identification, yet no frame of
        // the image reached it.
        EXPECT_TRUE(readFile(simLog(printer)).contains("recv 0x0020")) << "printer " << printer << " was not asked";
        EXPECT_EQ(imageFramesReceived(simLog(printer)), 0) << "a check wrote to printer " << printer;
    }
    EXPECT_FALSE(child<QPushButton>(*window, "btnLineRetryFailed")->isEnabled()) << "a refusal is no failure";

    // The first printer takes the image, then goes quiet as it restarts
    // (its seven answers: identification, start, four windows, finish) and
    // comes back as the package's version.
    const uint16_t firstPort = printers[0]->udpPort();
    // 1 identification, 1 start, 4 windows and 1 finish make the 7 answers after which the
    // simulator falls silent. A longer image would need more windows, and this number would have
    // to follow.
    ASSERT_TRUE(printers[0]->start(simArgs(0, "LP-420 V2.1.7", firstPort, "-before")
                                   + QStringList{"--silent-after", "7"}));
    for (int row : {2, 3})
        lineTable(*window)->item(row, Use)->setCheckState(Qt::Checked);
    // Drops the lines of the check, so that the four looked at further down come from applying the
    // package.
    QFile::remove(kvApplicationOperationLogPath());
    answerPackage(driver, manifest);
    // Not runLine(), which returns only when the run is over: this test has to replace the first
    // printer in the middle of it.
    click(*window, "btnLineApplyPackage");
    ASSERT_TRUE(driver.allShown());
    ASSERT_TRUE(heldByLineRun(*window));
    // Bringing the new simulator up before this state would put it in the place of the one still
    // taking the image.
    ASSERT_TRUE(QTest::qWaitFor([this] { return cell(*window, 0, State) == "Restarting"; }, kRunTimeoutMs))
        << columnTexts(*window, State);
    ASSERT_TRUE(printers[0]->start(simArgs(0, "LP-420 V2.2.0", firstPort, "-after")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return freeAgain(*window); }, kRunTimeoutMs));

    // One outcome for each printer: 0 comes back with the new version, 1 is another model, 2
    // already runs V2.2.0, and 3 takes the image but still names V2.1.7 afterwards.
    EXPECT_EQ(columnTexts(*window, State), (QStringList{"Verified", "Refused (model)", "Unchanged", "Failed"}));
    EXPECT_EQ(columnTexts(*window, Printer), (QStringList{"LP-420 V2.1.7 → LP-420 V2.2.0", "LP-300 V1.0.0",
                                                          "LP-420 V2.2.0", "LP-420 V2.1.7 → LP-420 V2.1.7"}));
    EXPECT_EQ(columnTexts(*window, Result),
              (QStringList{"Package Verified: the printer restarted as LP-420 V2.2.0",
                           "Apply Package Refused: LP-300 V1.0.0 is not a model of this package (LP-420)",
                           "Package Unchanged: LP-420 V2.2.0 already runs V2.2.0",
                           "Apply Package Failed: the printer restarted with V2.1.7: it did not take the image"}));
    EXPECT_TRUE(summaryCounts(*window, "1 verified, 1 unchanged, 1 refused, 1 failed, 0 cancelled"))
        << summary(*window);
    EXPECT_EQ(readFile(dumpDir(0) + "/firmware-1.bin"), package.image);
    // Only the first life of the printer is counted; the simulator started after the restart
    // writes to the "-after" log.
    EXPECT_EQ(imageFramesReceived(simLog(0, "-before")), 4);
    // This log covers the check and the apply run, so the refused printer received no image frame
    // in either.
    EXPECT_EQ(imageFramesReceived(simLog(1)), 0);
    EXPECT_EQ(imageFramesReceived(simLog(2)), 0);
    EXPECT_EQ(imageFramesReceived(simLog(3)), 4);

    QMap<QString, QJsonObject> byTarget;
    for (const QJsonObject& line : logLines())
        byTarget[line.value("target").toString()] = line;
    ASSERT_EQ(byTarget.size(), 4);
    EXPECT_EQ(byTarget.value(address(0)).value("identification_after").toString(), "LP-420 V2.2.0");
    EXPECT_TRUE(byTarget.value(address(0)).value("verified").toBool());
    EXPECT_EQ(byTarget.value(address(1)).value("result").toString(), "refused");
    // The default of true makes a missing "changed" entry fail: the log has to say false in so
    // many words.
    EXPECT_EQ(byTarget.value(address(2)).value("changed").toBool(true), false);

    // Retry failed applies the same package to the failed printer alone,
    // which now runs its version.
    ASSERT_TRUE(printers[3]->start(simArgs(3, "LP-420 V2.2.0", printers[3]->udpPort(), "-retry")));
    // No dialog answer is queued this time: the retry uses the package chosen before and does not
    // ask for it again.
    ASSERT_TRUE(runLine(*window, "btnLineRetryFailed"));
    EXPECT_EQ(columnTexts(*window, State), (QStringList{"Verified", "Refused (model)", "Unchanged", "Unchanged"}));
    EXPECT_EQ(cell(*window, 3, Result), "Package Unchanged: LP-420 V2.2.0 already runs V2.2.0");
    // Just the retried printer is counted. The other rows keep the states of the earlier run, so
    // "Verified" is still on row 0 while the summary says 0 verified.
    EXPECT_TRUE(summaryCounts(*window, "0 verified, 1 unchanged, 0 refused, 0 failed, 0 cancelled"))
        << summary(*window);
}
