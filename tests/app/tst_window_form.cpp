// The main window without a printer: start-up form and defaults, the records
// built from its controls, the refusals, the font tab and the settings file.

#include "KvPathFunctions.h"
#include "KvPrinterNames.h"
#include "NetDiscoverThread.h"
#include "QtPrinters.h"
#include "WindowTestSupport.h"
#include "widget.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <cstring>
#include <memory>

namespace {

// Reads the entries of the drop-down list in order, not the text in the edit field. The address
// tests depend on that difference: a typed address can stand in the box and be missing here.
QStringList itemTexts(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

QStringList fontColumn(Widget& window, int column)
{
    auto* table = child<QTableWidget>(window, "tableWidgetFont");
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row)
        texts << (table->item(row, column) ? table->item(row, column)->text() : QString("<none>"));
    return texts;
}

// Asks the window for the message instead of reading labelInfo, because the label may show a
// shortened text. Comparisons here therefore see the whole message whatever the window's width.
QString statusText(Widget& window)
{
    return window.statusMessage();
}

// The rows the Font tab would download.
QList<KvDownloadFontParameters> downloadList(Widget& window)
{
    // Stays empty if the call by name finds no method with this name and return type. The compiler
    // cannot notice a rename here; the call fails at run time.
    QList<KvDownloadFontParameters> list;
    // The direct connection runs the method before invokeMethod returns, which a return value
    // needs.
    QMetaObject::invokeMethod(&window, "getFontListFromTableWidget", Qt::DirectConnection,
                              Q_RETURN_ARG(QList<KvDownloadFontParameters>, list));
    return list;
}

// Edits a Font cell as the operator does: its editor, the text, Enter.
void typeIntoFontCell(Widget& window, int row, int column, const QString& text)
{
    // Index 2 is the Font tab, as FormDetails checks; a change in the tab order has to be followed
    // here.
    child<QTabWidget>(window, "tabWidget")->setCurrentIndex(2);
    auto* table = child<QTableWidget>(window, "tableWidgetFont");
    QTableWidgetItem* item = table->item(row, column);
    table->setCurrentItem(item);
    table->editItem(item);
    // An item view makes its cell editor a child of the viewport. The guarded pointer turns null
    // when the editor is destroyed, and the wait at the end uses that as the sign that the edit is
    // over.
    QPointer<QLineEdit> editor = table->viewport()->findChild<QLineEdit*>();
    // A failed ASSERT returns from this helper alone and the calling test runs on, so callers
    // check the outcome themselves. It also obliges the helper to return void.
    ASSERT_FALSE(editor.isNull());
    // With the old text selected the typed keys replace it; otherwise they could be added to it.
    editor->selectAll();
    QTest::keyClicks(editor, text);
    QTest::keyClick(editor, Qt::Key_Return);
    // The delegate commits and closes its editor in a queued call.
    ASSERT_TRUE(QTest::qWaitFor([&editor] { return editor.isNull(); }, 10000));
}

// Fixture for a window with no printer behind it. The settings file is state that the tests share
// through the disk: a window reads it at its start and writes it when closed. It is removed before
// and after each test, so that one test's saved form does not become the next one's defaults.
class WindowForm : public ::testing::Test {
protected:
    void SetUp() override { removeWindowConfig(); }
    void TearDown() override { removeWindowConfig(); }

    // The caller owns the window, and it is gone at the end of the caller's scope. Tests that look
    // at saved settings call close() first, since closing is what saves.
    std::unique_ptr<Widget> makeWindow()
    {
        auto window = std::make_unique<Widget>();
        window->show();
        return window;
    }
};

} // namespace

// The fixture has removed the settings file, so the values checked here are the form's own
// defaults. The window is built by hand and not with makeWindow because its size has to be read
// before it is shown.
TEST_F(WindowForm, FirstStartShowsTheDefaults)
{
    auto window = std::make_unique<Widget>();
    Widget& w = *window;
    EXPECT_EQ(w.windowTitle(), "Corvane");
    // The title bar's icon, the design of the launcher's and the programs'.
    EXPECT_EQ(w.windowIcon().availableSizes(), QList<QSize>{QSize(256, 256)});
    // The form's own size; a larger system font may widen the shown window.
    EXPECT_EQ(w.size(), QSize(600, 600));
    w.show();

    EXPECT_TRUE(child<QRadioButton>(w, "rbUsb")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(w, "rbCom")->isChecked());
    EXPECT_FALSE(child<QRadioButton>(w, "rbNet")->isChecked());

    auto* start = child<QComboBox>(w, "cbxComStartBaudrate");
    EXPECT_EQ(itemTexts(start), (QStringList{"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200",
                                             "230400", "256000", "500000", "750000", "1125000", "1500000"}));
    EXPECT_EQ(start->currentText(), "9600");
    // The rates offered for the update are the last seven of the start list, from 115200 up. The
    // two boxes feed different records: the start rate goes to the port record, the update rate to
    // the protocol record.
    auto* update = child<QComboBox>(w, "cbxComUpdateBaudrate");
    EXPECT_EQ(itemTexts(update),
              (QStringList{"115200", "230400", "256000", "500000", "750000", "1125000", "1500000"}));
    EXPECT_EQ(update->currentText(), "115200");
    // These are the short names of the head values: ProtocolRecordFromTheControls expects 0xFEFF
    // for "FF" and 0xAEAF for "AF".
    EXPECT_EQ(itemTexts(child<QComboBox>(w, "cbxProtoHead")), (QStringList{"FF", "AF"}));
    EXPECT_EQ(child<QComboBox>(w, "cbxProtoHead")->currentText(), "FF");
    EXPECT_EQ(itemTexts(child<QComboBox>(w, "cbxWindowCount")), (QStringList{"1", "2", "4", "8", "16"}));
    EXPECT_EQ(child<QComboBox>(w, "cbxWindowCount")->currentText(), "1");
    EXPECT_EQ(child<QComboBox>(w, "cbxPacketSize")->currentText(), "256");
    // Hidden from the operator but still in use: the packet size in the protocol record is read
    // from this box. isHidden() asks whether the widget itself was hidden, whatever page is in
    // front.
    EXPECT_TRUE(child<QComboBox>(w, "cbxPacketSize")->isHidden());
    EXPECT_TRUE(child<QLabel>(w, "labelPacketSize")->isHidden());
    EXPECT_EQ(child<QLineEdit>(w, "lineEditNetPort")->text(), "5100");
    EXPECT_TRUE(child<QLineEdit>(w, "lineEditProgram")->text().isEmpty());
    EXPECT_EQ(child<QTabWidget>(w, "tabWidget")->currentIndex(), 0);
    // The start-up search may still be running at this point; it holds its own button but does not
    // lock the window.
    EXPECT_FALSE(isLocked(w));

    auto* table = child<QTableWidget>(w, "tableWidgetFont");
    EXPECT_EQ(table->rowCount(), 0);
    ASSERT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Cmd");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "Para");
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), "File");

    // The start-up search holds SEARCH until it has ended; with only
    // loopback up it ends at once.
    auto* search = child<QPushButton>(w, "btnSearchNetPrinter");
    // Has to be checked before the wait below. That wait runs the event loop, through which the
    // end of the search can reach the window and release the button.
    EXPECT_FALSE(search->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(search->isEnabled(), 10000);
}

// Checks properties of the form that the operation tests take for granted, such as the tab order,
// which boxes accept typing and the height of the list rows.
TEST_F(WindowForm, FormDetails)
{
    auto window = makeWindow();
    Widget& w = *window;

    // The port kinds exclude each other.
    child<QRadioButton>(w, "rbCom")->click();
    // USB is the default kind, so this first click has a checked button to clear; the second click
    // must in turn clear the serial one.
    EXPECT_FALSE(child<QRadioButton>(w, "rbUsb")->isChecked());
    child<QRadioButton>(w, "rbNet")->click();
    EXPECT_FALSE(child<QRadioButton>(w, "rbCom")->isChecked());

    struct Editable {
        const char* name;
        bool editable;
    } boxes[] = {{"cbxComPort", false},  {"cbxComStartBaudrate", false}, {"cbxComUpdateBaudrate", false},
                 {"cbxNetAddress", true}, {"cbxUsbPort", false},         {"cbxProtoHead", false},
                 {"cbxPacketSize", true}, {"cbxWindowCount", true}};
    for (const Editable& b : boxes) {
        auto* box = child<QComboBox>(w, b.name);
        EXPECT_EQ(box->isEditable(), b.editable) << b.name;
        // The cast gives null for a view of another class, so this fails if a box is given, say, a
        // table or a tree as its list.
        EXPECT_NE(qobject_cast<QListView*>(box->view()), nullptr) << b.name;
        // isHidden() is true for a box hidden by itself, such as the packet size, which cannot
        // open its list. A box that is merely on a tab page behind another one is still measured.
        if (box->isHidden())
            continue;
        // A list without entries has no row to measure: the rectangle of an invalid index is empty
        // and its height of 0 would fail the check. This happens, for example, where the machine
        // has no serial port.
        if (box->count() == 0)
            box->addItem("row");
        // The list is opened before it is measured so that its rows have been laid out with the
        // style the operator sees.
        box->showPopup();
        EXPECT_GE(box->view()->visualRect(box->model()->index(0, 0)).height(), 30) << b.name;
        box->hidePopup();
    }

    auto* dump = child<QTextEdit>(w, "editHRContent");
    EXPECT_EQ(dump->lineWrapMode(), QTextEdit::NoWrap);
    EXPECT_FALSE(dump->acceptRichText());
    EXPECT_EQ(dump->styleSheet(), "font-size:12px");
    // Qt gives AlignTrailing the same value as AlignRight, so what is checked is right-aligned and
    // vertically centred text.
    EXPECT_EQ(child<QLabel>(w, "labelTime")->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);

    auto* tabs = child<QTabWidget>(w, "tabWidget");
    // An ASSERT because the index of each tab matters elsewhere: typeIntoFontCell opens the Font
    // tab by its number.
    ASSERT_EQ(tabs->count(), 4);
    EXPECT_EQ(tabs->tabText(0), "Debug");
    EXPECT_EQ(tabs->tabText(1), "Program");
    EXPECT_EQ(tabs->tabText(2), "Font");
    EXPECT_EQ(tabs->tabText(3), "Line");
    // Given as code points, so the check does not depend on the encoding of the source. 0xFF0B is
    // the full-width plus sign, 0x2191 and 0x2193 are the arrows up and down.
    EXPECT_EQ(child<QPushButton>(w, "btnFontAdd")->text(), QString(QChar(0xFF0B)));
    EXPECT_EQ(child<QPushButton>(w, "btnFontMoveUP")->text(), QString(QChar(0x2191)));
    EXPECT_EQ(child<QPushButton>(w, "btnFontMoveDown")->text(), QString(QChar(0x2193)));
}

// Hands the window search results one at a time and checks which of them become entries of the
// address list, and which one is put in the empty box.
TEST_F(WindowForm, PrintersFoundJoinTheAddressListOnce)
{
    auto window = makeWindow();
    Widget& w = *window;
    ASSERT_NE(searchWhenIdle(w), nullptr);

    // Calls the window directly with what a search would report: the host's own address, the
    // hardware address, the printer's address and its name. The hardware address is the same in
    // each call while three printers are expected, so it must not be what tells duplicates apart.
    const auto found = [&w](const char* local, const char* address, const char* name) {
        QMetaObject::invokeMethod(&w, "netPrinterDiscovered", Qt::DirectConnection, Q_ARG(QString, local),
                                  Q_ARG(QString, "00-26-AB-01-02-03"), Q_ARG(QString, address), Q_ARG(QString, name));
    };
    found("10.0.0.2", "192.168.1.77", "Office-1");
    found("10.0.1.2", "192.168.1.77", "Office-1");     // the same printer through a second host address
    found("10.0.0.2", "192.168.1.78", "192.168.1.78"); // no name: its address stands for it
    found("10.0.0.2", "192.168.1.79", "   ");          // a blank name is left out
    auto* list = child<QComboBox>(w, "cbxNetAddress");
    // The four reports add 2, 0, 1 and 1 entries: address and name for the first, nothing for the
    // repeat, and just the address where the name equals it or is blank.
    EXPECT_EQ(itemTexts(list), (QStringList{"192.168.1.77", "Office-1", "192.168.1.78", "192.168.1.79"}));
    EXPECT_EQ(list->currentText(), "192.168.1.77") << "the first printer that answered is preselected";
}

// A name heard in the search is tied to an address only by an explicit choice from the list. Since
// any host can answer as "localhost", a typed name must reach the record as typed, even if an
// entry of the same name exists.
TEST_F(WindowForm, OnlyANameChosenFromTheListTakesTheAddressTheSearchHeard)
{
    auto window = makeWindow();
    Widget& w = *window;
    NetDiscoverThread* thread = searchWhenIdle(w);
    ASSERT_NE(thread, nullptr);
    useNetwork(w, "", "5100");
    reportPrinter("10.0.0.2", "00-26-AB-01-02-03", "192.168.1.77", "Office-1", thread);
    // Any host may answer, in any name.
    reportPrinter("10.0.0.2", "00-26-AB-01-02-04", "192.168.1.78", "localhost", thread);
    // Builds a new port record on each call, so it shows what an operation started at that moment
    // would use.
    const auto address = [&w] { return QByteArray(portRecord(w).net_ip); };
    auto* box = child<QComboBox>(w, "cbxNetAddress");
    auto* portField = child<QLineEdit>(w, "lineEditNetPort");

    ASSERT_TRUE(chooseAddress(w, "Office-1"));
    // The record connects to the address that was heard, while the name shown to the operator
    // keeps the chosen text with the port added.
    EXPECT_EQ(address(), "192.168.1.77");
    EXPECT_EQ(QByteArray(portRecord(w).name), "Office-1:5100");

    // Typed, a name is the system's to resolve, though the list holds it and
    // Qt activates that entry at Enter or when the box is left.
    typeAddress(w, "localhost");
    EXPECT_EQ(address(), "localhost");
    // Real key presses and a change of focus are used here, as leaving an editable box is one of
    // the moments at which Qt matches its text to an entry.
    box->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), "Office-1");
    portField->setFocus();
    EXPECT_EQ(address(), "Office-1");

    // Chosen after typing part of it, and edited after choosing.
    typeAddress(w, "Off");
    ASSERT_TRUE(chooseAddress(w, "localhost"));
    EXPECT_EQ(address(), "192.168.1.78");
    QTest::keyClick(box->lineEdit(), Qt::Key_X);
    QTest::keyClick(box->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(box->currentText(), "localhost");
    EXPECT_EQ(address(), "localhost");
}

// The list has a limit of its own, counted in entries and not in printers. Each answer here brings
// an address and a name, so twice the limit is offered and half of it must be dropped.
TEST_F(WindowForm, TheAddressListHoldsNoMoreEntriesThanTheSearchKeepsNames)
{
    auto window = makeWindow();
    Widget& w = *window;
    ASSERT_NE(searchWhenIdle(w), nullptr);
    const int answers = int(KvPrinterNames::kMaxNames); // two entries each
    for (int i = 0; i < answers; ++i)
        QMetaObject::invokeMethod(&w, "netPrinterDiscovered", Qt::DirectConnection, Q_ARG(QString, "10.0.0.2"),
                                  Q_ARG(QString, "00-26-AB-01-02-03"),
                                  Q_ARG(QString, QString("10.1.%1.%2").arg(i / 256).arg(i % 256)),
                                  Q_ARG(QString, QString("printer-%1").arg(i)));
    auto* list = child<QComboBox>(w, "cbxNetAddress");
    EXPECT_EQ(list->count(), int(KvPrinterNames::kMaxNames));
    // Entry 0 is the first printer's address and entry 1 its name, so the oldest answers have not
    // been pushed out by later ones.
    EXPECT_EQ(list->itemText(1), "printer-0") << "the first answers are kept";

    // Nor does typing grow it.
    typeAddress(w, "printer-typed");
    EXPECT_EQ(list->count(), int(KvPrinterNames::kMaxNames));
    // The box can show a text that is no entry, so a full list does not stop the operator from
    // typing an address.
    EXPECT_EQ(list->currentText(), "printer-typed");
}

// Counterpart of the preselection in PrintersFoundJoinTheAddressListOnce: the first answer goes
// into the box when that is empty, but not over a text that is already there.
TEST_F(WindowForm, AnAddressTheOperatorTypedIsNeverReplacedByASearch)
{
    auto window = makeWindow();
    Widget& w = *window;
    auto* search = child<QPushButton>(w, "btnSearchNetPrinter");
    // The start-up search has to be over first; the button is disabled until then and the click
    // further down would do nothing.
    ASSERT_TRUE(QTest::qWaitFor([search] { return search->isEnabled(); }, 10000));
    auto* list = child<QComboBox>(w, "cbxNetAddress");
    list->setEditText("10.9.8.7");
    QMetaObject::invokeMethod(&w, "netPrinterDiscovered", Qt::DirectConnection, Q_ARG(QString, "10.0.0.2"),
                              Q_ARG(QString, "00-26-AB-01-02-03"), Q_ARG(QString, "192.168.1.77"),
                              Q_ARG(QString, "Office-1"));
    // The report still joins the list; it is just the text in the box that stays.
    EXPECT_EQ(itemTexts(list), (QStringList{"192.168.1.77", "Office-1"}));
    EXPECT_EQ(list->currentText(), "10.9.8.7");

    // A new search empties the list, not the box.
    search->click();
    ASSERT_TRUE(QTest::qWaitFor([search] { return search->isEnabled(); }, 10000));
    EXPECT_EQ(list->currentText(), "10.9.8.7");
}

// The Line tab asks the port panel, when its button is pressed, for what the
// last search heard and at which port: the form as it stands then.
TEST_F(WindowForm, TheLineTabAddsWhatTheLastSearchHeardAtThePortTheFormShows)
{
    auto window = makeWindow();
    Widget& w = *window;
    auto* search = child<QPushButton>(w, "btnSearchNetPrinter");
    ASSERT_NE(searchWhenIdle(w), nullptr);
    const auto found = [&w](const char* address, const char* name) {
        QMetaObject::invokeMethod(&w, "netPrinterDiscovered", Qt::DirectConnection, Q_ARG(QString, "10.0.0.2"),
                                  Q_ARG(QString, "00-26-AB-01-02-03"), Q_ARG(QString, address), Q_ARG(QString, name));
    };
    found("192.168.1.77", "Office-1");
    found("192.168.1.77", "Office-1");
    found("192.168.1.78", "Office-2");
    auto* tabs = child<QTabWidget>(w, "tabWidget");
    tabs->setCurrentWidget(child<QWidget>(w, "tabLine"));
    auto* table = child<QTableWidget>(w, "tableLineTargets");
    // Column 2 of the line table holds the target as "address:port", which is what identifies a
    // row in this test.
    const auto names = [table] {
        QStringList texts;
        for (int row = 0; row < table->rowCount(); ++row)
            texts << table->item(row, 2)->text();
        return texts;
    };
    auto* port = child<QLineEdit>(w, "lineEditNetPort");

    // Set after the printers were reported: the port belongs to the moment the button is pressed
    // and is not stored with the search result.
    port->setText("5123");
    click(w, "btnLineAddFound");
    // Three reports give two rows, because the repeated report of the first printer counts once.
    EXPECT_EQ(names(), (QStringList{"192.168.1.77:5123", "192.168.1.78:5123"}));
    // A field that names no port gives the printers' own.
    port->setText("0");
    click(w, "btnLineAddFound");
    // The same printers at another port are new targets, so the two earlier rows stay and two more
    // follow them.
    EXPECT_EQ(names(), (QStringList{"192.168.1.77:5123", "192.168.1.78:5123", "192.168.1.77:5100",
                                    "192.168.1.78:5100"}));
    // A new search forgets what the last one heard; nothing answers here.
    search->click();
    ASSERT_TRUE(QTest::qWaitFor([search] { return search->isEnabled(); }, 10000));
    // A port not used so far, so that a printer still remembered from the earlier search would
    // show up as a fifth row.
    port->setText("5124");
    click(w, "btnLineAddFound");
    EXPECT_EQ(table->rowCount(), 4);
}

// A label normally asks for room for its whole text, and the layout would pass that on to the
// window. The test holds the window's width and minimum width steady while a long message is
// shown, and checks that nothing of the message is lost.
TEST_F(WindowForm, ALongStatusLineIsElidedInsteadOfWideningTheWindow)
{
    auto window = makeWindow();
    Widget& w = *window;
    // Lets the layout settle first, or the widths taken next might not be the final ones.
    QApplication::processEvents();
    const int width = w.width();
    const int minimumWidth = w.minimumSizeHint().width();
    // 17 + 20 * 18 + 23 = 400 characters. The words after the repeated path occur once, at the
    // very end, so finding them in the tool tip shows that the end cut from the label is still
    // within the operator's reach.
    const QString longText = "Open Port Failed " + QString("/dev/serial/by-id/").repeated(20) + "usb-end: no such device";
    QMetaObject::invokeMethod(&w, "onMessage", Qt::DirectConnection, Q_ARG(QString, longText));
    QApplication::processEvents();

    EXPECT_EQ(w.width(), width);
    // The window's width alone would not be enough: a larger minimum would keep the operator from
    // making the window narrow again.
    EXPECT_EQ(w.minimumSizeHint().width(), minimumWidth);
    auto* label = child<QLabel>(w, "labelInfo");
    EXPECT_LT(label->text().size(), longText.size());
    EXPECT_TRUE(label->text().startsWith("Open Port Failed /dev/serial/by-id/")) << label->text().toStdString();
    // 0x2026 is the ellipsis character, which takes the place of the cut end.
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_TRUE(label->toolTip().contains("usb-end: no such device")) << label->toolTip().toStdString();
    EXPECT_EQ(w.statusMessage(), longText);

    // A wider window shows more of it; a short text is shown whole.
    const int narrowShown = label->text().size();
    // No new message is sent, so the label has to work out its shortened text again from the full
    // one when the size changes.
    w.resize(1400, w.height());
    QApplication::processEvents();
    EXPECT_GT(label->text().size(), narrowShown);
    QMetaObject::invokeMethod(&w, "onMessage", Qt::DirectConnection, Q_ARG(QString, QString("Test Pass")));
    EXPECT_EQ(label->text(), "Test Pass");
}

// Reads back the protocol record that an operation would get, first for the untouched form and
// then for typed values in and out of range.
TEST_F(WindowForm, ProtocolRecordFromTheControls)
{
    auto window = makeWindow();
    Widget& w = *window;
    auto* packet = child<QComboBox>(w, "cbxPacketSize");
    auto* count = child<QComboBox>(w, "cbxWindowCount");

    const KvProtoParameters defaults = protoRecord(w);
    // This is the update rate; the start box stands at 9600 and goes into the port record.
    EXPECT_EQ(defaults.baudrate, 115200);
    EXPECT_EQ(defaults.head, 0xFEFF);
    EXPECT_EQ(defaults.pktsize, 256u);
    EXPECT_EQ(defaults.pktcount, 1u);
    EXPECT_EQ(defaults.sendtimeout, 60000u);
    EXPECT_EQ(defaults.recvtimeout, 1100u);
    EXPECT_EQ(defaults.maxretry, 20u);
    EXPECT_EQ(defaults.checksum, 1);

    // The size ends up between 256 and 65535. "100" is raised to the lower end, and "0x400" goes
    // there as well because it is not read as hexadecimal. "-5" ends at the upper end, unlike a
    // negative window count, which becomes 1.
    struct SizeCase {
        const char* text;
        uint32_t pktsize;
    } sizes[] = {{"1024", 1024}, {"100", 256}, {"70000", 65535}, {"0x400", 256}, {"-5", 65535}, {"", 256}};
    for (const SizeCase& c : sizes) {
        packet->setEditText(c.text);
        EXPECT_EQ(protoRecord(w).pktsize, c.pktsize) << c.text;
    }
    packet->setEditText("256");

    // The reply time-out grows with the window: 1000 ms plus 100 ms for each packet. A count of 3
    // gives 1300, 16 gives 2600 and the largest, 65535, gives 1000 + 6553500 = 6554500.
    struct CountCase {
        const char* text;
        uint32_t pktcount;
        uint32_t recvtimeout;
    } counts[] = {{"3", 3, 1300},        {"0", 1, 1100},        {"letters", 1, 1100}, {"16", 16, 2600},
                  // As the command line allows: never a count that makes the
                  // reply time-out days long.
                  {"-1", 1, 1100},       {"100000", 65535, 6554500}, {"65535", 65535, 6554500}};
    for (const CountCase& c : counts) {
        count->setEditText(c.text);
        const KvProtoParameters proto = protoRecord(w);
        EXPECT_EQ(proto.pktcount, c.pktcount) << c.text;
        EXPECT_EQ(proto.recvtimeout, c.recvtimeout) << c.text;
    }

    child<QComboBox>(w, "cbxProtoHead")->setCurrentIndex(1);
    EXPECT_EQ(protoRecord(w).head, 0xAEAF);
    // On a box that is not editable, setCurrentText selects the matching entry and does nothing if
    // there is none, so the rate has to be one the box offers.
    child<QComboBox>(w, "cbxComUpdateBaudrate")->setCurrentText("1500000");
    EXPECT_EQ(protoRecord(w).baudrate, 1500000);
    child<QRadioButton>(w, "rbCom")->click();
    EXPECT_EQ(protoRecord(w).checksum, 1);
    child<QRadioButton>(w, "rbNet")->click();
    // The network is the one kind without the checksum. The defaults above, taken with USB
    // selected, and the serial case both have it set.
    EXPECT_EQ(protoRecord(w).checksum, 0);
}

// Goes through the port kinds one after the other. A record carries the fields of the selected
// kind and leaves those of the others empty, even though their controls still hold values.
TEST_F(WindowForm, PortRecordFromTheControls)
{
    auto window = makeWindow();
    Widget& w = *window;

    useNetwork(w, "192.168.1.20", "5100");
    KvIOPortConfiguration net = portRecord(w);
    EXPECT_EQ(net.type, PortNet);
    EXPECT_STREQ(net.name, "192.168.1.20:5100");
    EXPECT_STREQ(net.net_ip, "192.168.1.20");
    EXPECT_EQ(net.net_port, 5100);
    EXPECT_EQ(net.com_name[0], 0);
    EXPECT_EQ(net.usb_path[0], 0);
    child<QLineEdit>(w, "lineEditNetPort")->setText("port");
    net = portRecord(w);
    // A text that is no number gives port 0 without a refusal, and the shown name says 0 as well,
    // so record and message agree. Numbers out of range are treated differently, see
    // ANetworkPortBeyondItsRangeRefusesTheOperation.
    EXPECT_EQ(net.net_port, 0);
    EXPECT_STREQ(net.name, "192.168.1.20:0");

    // No serial ports on this machine's list: an empty name, the start rate.
    child<QRadioButton>(w, "rbCom")->click();
    child<QComboBox>(w, "cbxComStartBaudrate")->setCurrentText("57600");
    const KvIOPortConfiguration com = portRecord(w);
    EXPECT_EQ(com.type, PortCom);
    // Compared with what the box shows and not with a fixed name, so the check holds on machines
    // with and without serial ports.
    EXPECT_STREQ(com.com_name, child<QComboBox>(w, "cbxComPort")->currentText().toLocal8Bit().constData());
    EXPECT_STREQ(com.name, com.com_name);
    EXPECT_EQ(com.com_baudrate, 57600);
    EXPECT_EQ(com.com_databits, 8);
    EXPECT_EQ(com.com_parity, 0);
    EXPECT_EQ(com.com_stopbits, 0);
    EXPECT_EQ(com.net_ip[0], 0);

    auto* usbBox = child<QComboBox>(w, "cbxUsbPort");
    // The USB box takes no typing, so the path must be made an entry before it can be selected.
    usbBox->addItem("/dev/usb/lp7");
    usbBox->setCurrentText("/dev/usb/lp7");
    child<QRadioButton>(w, "rbUsb")->click();
    const KvIOPortConfiguration usb = portRecord(w);
    EXPECT_EQ(usb.type, PortUsb);
    EXPECT_STREQ(usb.usb_path, "/dev/usb/lp7");
    EXPECT_STREQ(usb.name, "/dev/usb/lp7");

    // No kind selected at all: an all-zero record.
    for (const char* name : {"rbCom", "rbNet", "rbUsb"})
        child<QRadioButton>(w, name)->setAutoExclusive(false);
    // Possible because auto-exclusion was switched off above: Qt refuses to uncheck the checked
    // button of an exclusive group.
    for (const char* name : {"rbCom", "rbNet", "rbUsb"})
        child<QRadioButton>(w, name)->setChecked(false);
    const KvIOPortConfiguration none = portRecord(w);
    KvIOPortConfiguration zero;
    // Cleared with memset because memcmp compares padding bytes too. The window's record must
    // therefore have been zeroed as a whole and not field by field.
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof zero), 0);
}

// A text that does not fit is refused as a whole and never cut, since a shortened address or path
// could name a different device.
TEST_F(WindowForm, TextsTooLongForTheirFieldRefuseTheOperation)
{
    auto window = makeWindow();
    Widget& w = *window;
    struct Case {
        QString address;
        const char* field;
    } cases[] = {
        {QString(400, 'a'), "net_ip"},
        // Fits the address field but not the shown name with ":5100".
        {QString(298, 'b'), "name"},
    };
    for (const Case& c : cases) {
        useNetwork(w, c.address, "5100");
        EXPECT_EQ(portRecord(w).type, 0) << "a refused record selects no channel";
        click(w, "btnDebugTest");
        EXPECT_FALSE(isLocked(w)) << "nothing was sent, so nothing waits for an end";
        // The message carries the name of the record's field, which shows which limit was hit: 298
        // characters pass as net_ip, but with ":5100" they make 303 and fail as name.
        EXPECT_TRUE(statusText(w).contains(c.field)) << statusText(w).toStdString();
        EXPECT_TRUE(statusText(w).contains("too long")) << statusText(w).toStdString();
    }

    // A USB device path beyond its 2715 bytes.
    auto* usbBox = child<QComboBox>(w, "cbxUsbPort");
    usbBox->addItem(QString(3000, 'p'));
    usbBox->setCurrentIndex(usbBox->count() - 1);
    child<QRadioButton>(w, "rbUsb")->click();
    click(w, "btnDebugBoot");
    EXPECT_FALSE(isLocked(w));
    EXPECT_TRUE(statusText(w).contains("usb_path")) << statusText(w).toStdString();

    // The longest address that fits goes through whole.
    useNetwork(w, QString(294, 'c'), "5100");
    // 294 + 5 = 299 characters. The comparison covers the whole text, so a name shortened by even
    // one character would fail.
    EXPECT_EQ(QByteArray(portRecord(w).name), QByteArray(294, 'c') + ":5100");
}

// A port the record could only carry cut to 16 bits would reach another
// port than the one the messages name.
TEST_F(WindowForm, ANetworkPortBeyondItsRangeRefusesTheOperation)
{
    auto window = makeWindow();
    Widget& w = *window;
    // Cut to 16 bits these would become 0, 4464 and 65535, all of them usable port numbers, so the
    // mistake would go unnoticed without the refusal.
    for (const char* port : {"65536", "70000", "-1"}) {
        useNetwork(w, "192.168.1.20", port);
        EXPECT_EQ(portRecord(w).type, 0) << port;
        click(w, "btnDebugTest");
        EXPECT_FALSE(isLocked(w)) << port;
        EXPECT_EQ(statusText(w), QString("Port Refused: network port %1 is not from 0 to 65535").arg(port));
    }
    useNetwork(w, "192.168.1.20", "65535");
    // The upper end itself is still valid.
    EXPECT_EQ(portRecord(w).net_port, 65535);
}

// Adding files does three things at once: it reads the existing rows back from their cells,
// appends a row for each file whose name gives an address, and sorts the whole table anew.
TEST_F(WindowForm, FontAddOrdersAndKeepsPathsRelative)
{
    QTemporaryDir dir;
    const QString gb = dir.filePath("(1A0000)GB2312.bin");
    const QString dotted = dir.filePath("(20000)a.b.bin");
    const QString plain = dir.filePath("(1000)plain.bin");
    // Names without a "(HEX)" address are not added: never to address 0,
    // never to an address made up from the name.
    const QString noAddress = dir.filePath("font.bin");
    const QString hexLooking = dir.filePath("GB2312.bin");
    for (const QString& path : {gb, dotted, plain, noAddress, hexLooking})
        writeFile(path, "font");

    auto window = makeWindow();
    Widget& w = *window;
    setFontList(w, {fontEntry(0xED, 0, "e.bin"), fontEntry(0x2D, 0x3000, "m.bin"), fontEntry(0xAD, 0, "a.bin")});
    auto* table = child<QTableWidget>(w, "tableWidgetFont");
    // Row 0 was command 0xED and would have come last; as 0x10 it is outside the known commands
    // and comes first.
    table->item(0, 0)->setText("10");  // moves before every listed command at the next add
    table->item(1, 1)->setText("2d0"); // edited texts are read back as typed, in hex

    DialogDriver driver;
    // Registered before the click, because the dialog opens and is answered while the click is
    // still being handled. The files are handed over unsorted and with both unsuitable names among
    // them.
    driver.expect<QFileDialog>([&](QFileDialog* d) { chooseFiles(d, {gb, noAddress, dotted, plain, hexLooking}); });
    click(w, "btnFontAdd");
    ASSERT_TRUE(driver.allShown());
    // The refused files are named without their folder, in the order they were chosen. They do not
    // hold up the other three, which are added in the same step.
    EXPECT_EQ(statusText(w), "Font Refused: no \"(HEX)\" address at the start of font.bin, GB2312.bin");

    // Three old rows and three new ones, which get the command 0x2D. Within that command the
    // address decides: the edited 0x2D0 first, then 0x1000, 0x20000 and 0x1A0000.
    EXPECT_EQ(fontColumn(w, 0), (QStringList{"0x10", "0xAD", "0x2D", "0x2D", "0x2D", "0x2D"}));
    EXPECT_EQ(fontColumn(w, 1), (QStringList{"0x000000", "0x000000", "0x0002D0", "0x001000", "0x020000", "0x1A0000"}));
    // Rows 3 to 5 are the added files; the rows before them keep their names as they were.
    EXPECT_EQ(fontColumn(w, 2).mid(3),
              (QStringList{kvToRelativeToApplication(plain), kvToRelativeToApplication(dotted), kvToRelativeToApplication(gb)}));
    EXPECT_FALSE(fontColumn(w, 2).at(5).startsWith('/')) << "kept relative to the executable";

    // Cancelling the dialog changes nothing.
    const QStringList before = fontColumn(w, 2);
    driver.expect<QFileDialog>([](QFileDialog* d) { d->reject(); });
    click(w, "btnFontAdd");
    EXPECT_EQ(fontColumn(w, 2), before);
}

// One table is carried through the whole test, so each step starts from the order and the current
// row that the step before it left.
TEST_F(WindowForm, FontDeleteAndMove)
{
    auto window = makeWindow();
    Widget& w = *window;
    auto* table = child<QTableWidget>(w, "tableWidgetFont");
    setFontList(w, {fontEntry(0x2D, 1, "a"), fontEntry(0x2D, 2, "b"), fontEntry(0x2D, 3, "c"), fontEntry(0x2D, 4, "d")});

    table->setCurrentCell(2, 0);
    click(w, "btnFontMoveDown"); // the row before the last swaps with it
    EXPECT_EQ(fontColumn(w, 2), (QStringList{"a", "b", "d", "c"}));
    // The current row follows the moved entry. A second press therefore acts on the same entry,
    // which is now at the end and stays there.
    EXPECT_EQ(table->currentRow(), 3);
    click(w, "btnFontMoveDown"); // already last
    EXPECT_EQ(fontColumn(w, 2), (QStringList{"a", "b", "d", "c"}));
    table->setCurrentCell(0, 0);
    click(w, "btnFontMoveUP"); // already first
    EXPECT_EQ(fontColumn(w, 2), (QStringList{"a", "b", "d", "c"}));
    // The current cell is in another column this time; the buttons go by its row.
    table->setCurrentCell(1, 2);
    click(w, "btnFontMoveUP");
    EXPECT_EQ(fontColumn(w, 2), (QStringList{"b", "a", "d", "c"}));

    // Clears the current cell, which is different from having row 0 selected: move then does
    // nothing, while delete falls back to the last row.
    table->setCurrentCell(-1, -1);
    click(w, "btnFontMoveDown"); // no current row: nothing moves
    EXPECT_EQ(fontColumn(w, 2), (QStringList{"b", "a", "d", "c"}));
    click(w, "btnFontDelete"); // no current row: the last one goes
    EXPECT_EQ(fontColumn(w, 2), (QStringList{"b", "a", "d"}));
    table->setCurrentCell(2, 0);
    click(w, "btnFontDelete"); // the last row: the new last one is selected
    EXPECT_EQ(fontColumn(w, 2), (QStringList{"b", "a"}));
    EXPECT_EQ(table->currentRow(), 1);
    // Nothing is selected by hand between these clicks: each deletion leaves a current row behind,
    // so repeated presses empty the table.
    click(w, "btnFontDelete");
    click(w, "btnFontDelete");
    EXPECT_EQ(table->rowCount(), 0);
    click(w, "btnFontDelete"); // empty: nothing to do
    EXPECT_EQ(table->rowCount(), 0);
}

TEST_F(WindowForm, FontDownloadRefusesRowsThatAreNoNumbers)
{
    auto window = makeWindow();
    Widget& w = *window;
    // A loopback address, so that a download started by mistake would reach no printer on the
    // network.
    useNetwork(w, "127.0.0.1", "9");
    auto* table = child<QTableWidget>(w, "tableWidgetFont");

    // An empty table: nothing locked, nothing said.
    click(w, "btnDownloadFont");
    EXPECT_FALSE(isLocked(w));
    EXPECT_TRUE(statusText(w).isEmpty());

    setFontList(w, {fontEntry(0x2D, 0x1000, "a.bin"), fontEntry(0x2D, 0x2000, "b.bin")});
    // Rows and columns count from 0 here and rows from 1 in the message, so {1, 0} is reported as
    // row 2, Cmd. The limits differ by column: Cmd takes 16 bits and Para 32, which "100000000"
    // with its nine digits exceeds.
    struct Case {
        int row, column;
        const char* text;
        const char* expected;
    } cases[] = {
        {1, 0, "zz", "row 2 has no hexadecimal Cmd (\"zz\")"},
        {1, 0, "10000", "row 2 has no hexadecimal Cmd (\"10000\")"}, // beyond 16 bits
        {0, 1, "", "row 1 has no hexadecimal Para (\"\")"},
        {0, 1, "0x1G", "row 1 has no hexadecimal Para (\"0x1G\")"},
        {0, 1, "100000000", "row 1 has no hexadecimal Para (\"100000000\")"},
    };
    for (const Case& c : cases) {
        // Each case starts from a good table, or the bad cell of the case before might be reported
        // in place of its own.
        setFontList(w, {fontEntry(0x2D, 0x1000, "a.bin"), fontEntry(0x2D, 0x2000, "b.bin")});
        table->item(c.row, c.column)->setText(c.text);
        click(w, "btnDownloadFont");
        EXPECT_FALSE(isLocked(w)) << c.text;
        EXPECT_TRUE(statusText(w).endsWith(c.expected)) << statusText(w).toStdString();
    }
}

// Follows unreadable cells through a rebuild, a save and a restart. Their text must come through
// unchanged, as turning it into 0 or some other number would make the row look valid and send the
// font to the wrong address.
TEST_F(WindowForm, FontCellsThatAreNoNumbersKeepTheirTextThroughAddAndRestart)
{
    QTemporaryDir dir;
    const QString added = dir.filePath("(3000)new.bin");
    writeFile(added, "font");
    {
        auto window = makeWindow();
        Widget& w = *window;
        setFontList(w, {fontEntry(0x2D, 0x1000, "a.bin"), fontEntry(0x2D, 0x2000, "b.bin"),
                        fontEntry(0x2D, 0x4000, "c.bin")});
        auto* table = child<QTableWidget>(w, "tableWidgetFont");
        table->item(1, 0)->setText("zz");
        table->item(2, 1)->setText("0x1G");

        // The rebuild after an add keeps both texts; those rows come first.
        DialogDriver driver;
        driver.expect<QFileDialog>([&](QFileDialog* d) { chooseFiles(d, {added}); });
        click(w, "btnFontAdd");
        ASSERT_TRUE(driver.allShown());
        // The two rows with unreadable cells come first, in the order they had: b.bin, then c.bin.
        // The readable ones follow sorted by address, 0x1000 and then the new 0x3000.
        EXPECT_EQ(fontColumn(w, 0), (QStringList{"zz", "0x2D", "0x2D", "0x2D"}));
        EXPECT_EQ(fontColumn(w, 1), (QStringList{"0x002000", "0x1G", "0x001000", "0x003000"}));
        EXPECT_EQ(fontColumn(w, 2).mid(0, 3), (QStringList{"b.bin", "c.bin", "a.bin"}));
        // Closing writes the settings file. The end of the scope then destroys the window before
        // the file is opened for reading below.
        w.close();
    }
    {
        // A later save with the cell mended drops the kept text.
        QSettings saved(windowConfigPath(), QSettings::IniFormat);
        EXPECT_EQ(saved.value("/Font/0/CmdText").toString(), "zz");
        // The number's key must be gone when a text is stored, so that the file does not hold two
        // different values for one cell.
        EXPECT_FALSE(saved.contains("/Font/0/Cmd"));
        EXPECT_EQ(saved.value("/Font/1/ParaText").toString(), "0x1G");
        // Numbers are saved in decimal, although the table shows them in hexadecimal: 0x1000
        // becomes 4096.
        EXPECT_EQ(saved.value("/Font/2/Para").toString(), "4096");
        saved.setValue("/Font/2/Cmd", "abc");       // hand-edited: kept as text too
        saved.setValue("/Font/3/Para", "99999999999"); // beyond 32 bits: not cut
    }
    {
        auto window = makeWindow();
        Widget& w = *window;
        EXPECT_EQ(fontColumn(w, 0), (QStringList{"zz", "0x2D", "abc", "0x2D"}));
        EXPECT_EQ(fontColumn(w, 1), (QStringList{"0x002000", "0x1G", "0x001000", "99999999999"}));
        // Rows 1 and 3 fail by their Cmd, rows 2 and 4 by their Para. The list comes back empty
        // instead of leaving out single rows.
        EXPECT_TRUE(downloadList(w).isEmpty()) << "every row has a cell that is no number, \"abc\" too";
        useNetwork(w, "127.0.0.1", "9");
        click(w, "btnDownloadFont");
        EXPECT_FALSE(isLocked(w));
        // Several rows are unreadable; the first one from the top is the one reported.
        EXPECT_TRUE(statusText(w).endsWith("row 1 has no hexadecimal Cmd (\"zz\")")) << statusText(w).toStdString();

        auto* table = child<QTableWidget>(w, "tableWidgetFont");
        table->item(0, 0)->setText("2D");
        w.close();
    }
    const QSettings saved(windowConfigPath(), QSettings::IniFormat);
    // "2D" typed as hexadecimal is saved as decimal 45, and the text key of the same cell is
    // removed with it.
    EXPECT_EQ(saved.value("/Font/0/Cmd").toString(), "45");
    EXPECT_FALSE(saved.contains("/Font/0/CmdText"));
}

TEST_F(WindowForm, ACellTheSettingsFileHeldAsTextIsRefusedUntilTheOperatorEditsIt)
{
    // Texts that a hexadecimal reading would take, stored where they are no
    // number: under the decimal key, or under the text key.
    struct Case {
        // The key that gets the text, the text itself and the table column it shows up in. The
        // last two values are what the row means after it has been typed again, with the untouched
        // cell keeping 0x2D or 0x1000.
        const char* key;
        const char* text;
        int column;
        uint16_t cmd; // once the operator has typed the text themselves
        uint32_t para;
    } cases[] = {
        {"/Font/0/Cmd", "abc", 0, 0xABC, 0x1000},
        {"/Font/0/Cmd", "0x2D", 0, 0x2D, 0x1000},
        {"/Font/0/CmdText", "2d", 0, 0x2D, 0x1000},
        {"/Font/0/Para", "1A0000", 1, 0x2D, 0x1A0000},
        {"/Font/0/ParaText", "0x001000", 1, 0x2D, 0x1000},
    };
    // %1 is the column's heading and %2 the text as found. The status line is compared in full,
    // with its advice on what to do.
    const QString refused = QString("Download Refused: row 1 has %1 \"%2\" as the settings file held it, as text; "
                                    "edit the cell to send it");
    for (const Case& c : cases) {
        // The keys of the case before would otherwise still be in the file; a left-over CmdText,
        // for instance, would spoil a Para case.
        removeWindowConfig();
        {
            QSettings file(windowConfigPath(), QSettings::IniFormat);
            file.setValue("/Font/FileCount", 1);
            file.setValue("/Font/0/Cmd", 45);
            file.setValue("/Font/0/Para", 4096);
            file.setValue("/Font/0/FileName", "a.bin");
            // Put over a complete and valid row. For a Cmd or Para key it replaces the number; for
            // a text key the number stays beside it, and the text has to win.
            file.setValue(c.key, c.text);
        }
        const QString column = c.column == 0 ? "Cmd" : "Para";
        // Shown as the file held it and refused, also after the window has
        // saved it and started again.
        for (int start = 0; start < 2; ++start) {
            // The first start reads the file as written above, the second one what the first has
            // saved. The mark that the cell is mere text must survive that round trip.
            auto window = makeWindow();
            Widget& w = *window;
            EXPECT_EQ(fontColumn(w, c.column), QStringList{c.text}) << c.key << " " << c.text;
            EXPECT_TRUE(downloadList(w).isEmpty()) << c.key << " " << c.text;
            useNetwork(w, "127.0.0.1", "9");
            click(w, "btnDownloadFont");
            ASSERT_FALSE(isLocked(w)) << "a download started"; // closing would ask the operator
            EXPECT_EQ(statusText(w), refused.arg(column, c.text)) << statusText(w).toStdString();
            w.close();
        }
        // Whichever key the text came from, it is now under the text key.
        EXPECT_EQ(QSettings(windowConfigPath(), QSettings::IniFormat).value(QString("/Font/0/%1Text").arg(column)),
                  c.text);

        // Typed again by the operator, unchanged, it is their number.
        auto window = makeWindow();
        Widget& w = *window;
        // Goes through the cell's real editor, since it is the operator's edit that releases the
        // cell and the text itself does not change.
        typeIntoFontCell(w, 0, c.column, c.text);
        const QList<KvDownloadFontParameters> list = downloadList(w);
        // Stops here if the row was not accepted; the lines below would otherwise index an empty
        // list.
        ASSERT_EQ(list.size(), 1) << c.key << " " << c.text;
        EXPECT_EQ(list[0].cmd, c.cmd);
        EXPECT_EQ(list[0].para, c.para);
        w.close();
        const QSettings saved(windowConfigPath(), QSettings::IniFormat);
        // Read as decimal: the text "abc" is now 0xABC and stored as 2748. The text key has to be
        // gone, or the next start would refuse the cell again.
        EXPECT_EQ(saved.value(QString("/Font/0/%1").arg(column)).toUInt(), c.column == 0 ? c.cmd : c.para);
        EXPECT_FALSE(saved.contains(QString("/Font/0/%1Text").arg(column)));
    }
}

// Sets controls away from their defaults, closes the window and expects a second one to show the
// same form.
TEST_F(WindowForm, SettingsSurviveARestart)
{
    {
        auto window = makeWindow();
        Widget& w = *window;
        child<QRadioButton>(w, "rbCom")->click();
        child<QComboBox>(w, "cbxComStartBaudrate")->setCurrentText("19200");
        child<QComboBox>(w, "cbxComUpdateBaudrate")->setCurrentText("230400");
        child<QComboBox>(w, "cbxProtoHead")->setCurrentText("AF");
        // 3 is not among the offered counts, so this also covers a typed value and not just a
        // selected entry.
        child<QComboBox>(w, "cbxWindowCount")->setEditText("3");
        child<QLineEdit>(w, "lineEditProgram")->setText("fw/x.bin");
        child<QComboBox>(w, "cbxNetAddress")->setEditText("printer-7");
        child<QLineEdit>(w, "lineEditNetPort")->setText("5200");
        // The commands are not in sorted order on purpose: saving and loading must keep the rows
        // as they stand, as sorting belongs to adding files. Two of the addresses are above the
        // signed 32-bit range.
        setFontList(w, {fontEntry(0xED, 0x80000000u, "high.bin"), fontEntry(0x2D, 0x1A0000, "fonts/(1A0000)gb.bin"),
                        fontEntry(0xAD, 0xFFFFFFFFu, "top.bin")});
        w.close();
    }
    const QSettings saved(windowConfigPath(), QSettings::IniFormat);
    // 0x80000000 is 2147483648; saved as a signed number it would appear with a minus sign.
    EXPECT_EQ(saved.value("/Font/0/Para").toString(), "2147483648") << "written as an unsigned number";
    EXPECT_EQ(saved.value("/Proto/PacketSize").toString(), "256");

    auto window = makeWindow();
    Widget& w = *window;
    EXPECT_TRUE(child<QRadioButton>(w, "rbCom")->isChecked());
    EXPECT_EQ(child<QComboBox>(w, "cbxComStartBaudrate")->currentText(), "19200");
    EXPECT_EQ(child<QComboBox>(w, "cbxComUpdateBaudrate")->currentText(), "230400");
    EXPECT_EQ(child<QComboBox>(w, "cbxProtoHead")->currentText(), "AF");
    EXPECT_EQ(child<QComboBox>(w, "cbxWindowCount")->currentText(), "3");
    EXPECT_EQ(child<QLineEdit>(w, "lineEditProgram")->text(), "fw/x.bin");
    EXPECT_EQ(child<QComboBox>(w, "cbxNetAddress")->currentText(), "printer-7") << "not replaced by the start-up search";
    EXPECT_EQ(child<QLineEdit>(w, "lineEditNetPort")->text(), "5200");
    EXPECT_EQ(fontColumn(w, 0), (QStringList{"0xED", "0x2D", "0xAD"}));
    EXPECT_EQ(fontColumn(w, 1), (QStringList{"0x80000000", "0x1A0000", "0xFFFFFFFF"}));
    EXPECT_EQ(fontColumn(w, 2), (QStringList{"high.bin", "fonts/(1A0000)gb.bin", "top.bin"}));
}

TEST_F(WindowForm, AWindowCountOutOfRangeInTheSettingsIsBroughtIntoRange)
{
    // Each pair is the stored value and the one shown: too low goes to 1, too high to 65535, and a
    // valid count is left alone.
    for (const auto& c : {std::make_pair("-1", "1"), std::make_pair("100000", "65535"), std::make_pair("8", "8")}) {
        {
            QSettings settings(windowConfigPath(), QSettings::IniFormat);
            settings.setValue("/Proto/WindowCount", c.first);
        }
        auto window = makeWindow();
        EXPECT_EQ(child<QComboBox>(*window, "cbxWindowCount")->currentText(), c.second) << c.first;
        removeWindowConfig();
    }
}

// Covers both directions of the fallback: the first window saves to the user directory and the
// second one has to find the settings there.
TEST_F(WindowForm, SettingsMoveToTheUserDirectoryWhenBesideTheProgramCannotTakeThem)
{
    // As root every directory is writable; a directory in the file's place
    // makes the place beside the executable unusable just the same.
    ASSERT_TRUE(QDir().mkdir(windowConfigPath()));
    {
        auto window = makeWindow();
        child<QRadioButton>(*window, "rbNet")->click();
        child<QComboBox>(*window, "cbxWindowCount")->setEditText("8");
        window->close();
    }
    // The obstacle must still be in place after the save; the window may neither remove it nor
    // write into it.
    EXPECT_TRUE(QFileInfo(windowConfigPath()).isDir());
    ASSERT_TRUE(QFile::exists(userConfigPath())) << userConfigPath().toStdString();

    auto window = makeWindow();
    EXPECT_TRUE(child<QRadioButton>(*window, "rbNet")->isChecked());
    EXPECT_EQ(child<QComboBox>(*window, "cbxWindowCount")->currentText(), "8");
}

TEST_F(WindowForm, SettingsThatCannotBeSavedAreSaidAndTheWindowStaysOpenOnce)
{
    // Directories in the place of both files: nowhere to save.
    ASSERT_TRUE(QDir().mkdir(windowConfigPath()));
    // mkpath and not mkdir, because the directories above the user's settings file may not exist
    // yet either.
    ASSERT_TRUE(QDir().mkpath(userConfigPath()));
    auto window = makeWindow();
    // close() returns false when the window rejects the close event, which gives the operator a
    // chance to read the message.
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(statusText(*window), "Settings Not Saved: " + userConfigPath()
                                       + " could not be written; close again to close without saving");

    // The refusal is given once. Without that limit a window that cannot save could not be closed
    // at all.
    EXPECT_TRUE(window->close()) << "a second close closes, although saving fails again";
    EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowForm, SettingsFileEdgeCases)
{
    {
        QSettings file(windowConfigPath(), QSettings::IniFormat);
        file.setValue("/Port/Com/isChecked", true);
        // Two kinds are marked although the form allows one; USB is applied after the serial kind
        // and so stays selected.
        file.setValue("/Port/Usb/isChecked", true); // the later flag wins
        file.setValue("/Port/Com/StartBaudrate", "12345"); // not offered: the form default stays
        // A size the form would accept if typed, as ProtocolRecordFromTheControls shows, so what
        // is checked is that the file's value is left out.
        file.setValue("/Proto/PacketSize", "1024");         // never applied
        file.setValue("/Proto/WindowCount", "3");
        file.setValue("/Font/FileCount", 2); // keys for index 0 only
        file.setValue("/Font/0/Cmd", 45);
        file.setValue("/Font/0/Para", 4096);
        file.setValue("/Font/0/FileName", "a.bin");
    }
    {
        auto window = makeWindow();
        Widget& w = *window;
        EXPECT_TRUE(child<QRadioButton>(w, "rbUsb")->isChecked());
        EXPECT_EQ(child<QComboBox>(w, "cbxComStartBaudrate")->currentText(), "9600");
        EXPECT_EQ(child<QComboBox>(w, "cbxPacketSize")->currentText(), "256");
        EXPECT_EQ(protoRecord(w).pktsize, 256u);
        EXPECT_EQ(child<QComboBox>(w, "cbxWindowCount")->currentText(), "3");
        // The count says two rows and the file describes one. The second row is still made, with 0
        // for the missing numbers and an empty file name.
        EXPECT_EQ(fontColumn(w, 0), (QStringList{"0x2D", "0x00"}));
        EXPECT_EQ(fontColumn(w, 1), (QStringList{"0x001000", "0x000000"}));
        EXPECT_EQ(fontColumn(w, 2), (QStringList{"a.bin", ""}));

        // Three rows are saved so that the next window has a longer list on disk to shorten.
        setFontList(w, {fontEntry(0x2D, 1, "a"), fontEntry(0x2D, 2, "b"), fontEntry(0x2D, 3, "c")});
        w.close();
    }
    {
        // Saving a shorter list leaves the keys of the longer one behind,
        // and the count alone decides what the next start shows.
        auto window = makeWindow();
        setFontList(*window, {fontEntry(0x2D, 1, "only.bin")});
        window->close();
    }
    // The key of the third row is still in the file, which proves that the single row shown by the
    // next start comes from the count.
    EXPECT_TRUE(QSettings(windowConfigPath(), QSettings::IniFormat).contains("/Font/2/Cmd"));
    {
        auto window = makeWindow();
        EXPECT_EQ(fontColumn(*window, 2), QStringList{"only.bin"});
    }

    for (const char* count : {"-3", "many", "2000000000"}) {
        // The temporary object writes the file when it is destroyed at the end of this statement,
        // before the window below reads it.
        QSettings(windowConfigPath(), QSettings::IniFormat).setValue("/Font/FileCount", count);
        auto window = makeWindow(); // a corrupt count must not stall the start
        // The table is limited to 4096 rows, so a count of two thousand million does not turn into
        // that many table items.
        EXPECT_LE(child<QTableWidget>(*window, "tableWidgetFont")->rowCount(), 4096) << count;
    }
}
