#include "widget.h"
#include "ui_widget.h"

#include "KvConfigLocation.h"
#include "KvDumpFile.h"
#include "KvFontList.h"
#include "KvFontName.h"
#include "KvHexDump.h"
#include "KvLineTab.h"
#include "KvPathFunctions.h"
#include "KvPortLists.h"
#include "KvRequestDefaults.h"
#include "paradialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QIntValidator>
#include <QJsonObject>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QProgressBar>
#include <QSettings>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTableWidgetItem>
#include <QTextDocument>
#include <QTime>

#include <algorithm>
#include <cstring>

namespace {

// Reads longer than this are saved to a file instead of being shown.
constexpr int kLongestShownRead = 1024;
// A configuration file is the operator's, but a corrupt count must not make
// the start-up loop run for ever; no printer takes this many font files.
constexpr int kMostFontEntries = 4096;

// How long closing the window waits for a cancelled operation to end.
constexpr int kCloseWaitMs = 5000;

// Packets per window, as the command line allows them: a negative or huge
// count would make the reply time-out days long.
uint32_t windowCountFromText(const QString& text)
{
    const qlonglong count = text.trimmed().toLongLong(nullptr, 10);
    return uint32_t(std::clamp<qlonglong>(count, 1, kvMostWindowPackets));
}

// A tooltip shows text that looks like markup as markup; a device's own
// strings are shown as they are.
QString plainTooltip(const QString& text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

enum FontColumn { FontCmdColumn = 0, FontParaColumn = 1, FontFileColumn = 2, FontColumnCount = 3 };

QString trWidget(const char* text)
{
    return QCoreApplication::translate("Widget", text);
}

QString binaryFileFilter()
{
    return trWidget("Binary File(*.bin);;All File(*.*)");
}

// Stores `text` in a record field, or explains which field refused it.
template <std::size_t N>
bool fillPortField(char (&field)[N], const QByteArray& text, const QString& control, const char* fieldName,
                   QString* refusal)
{
    if (kvSetField(field, text))
        return true;
    if (refusal)
        *refusal = trWidget("Port Refused: %1 too long for field %2 (%3 bytes, at most %4)")
                       .arg(control, QLatin1String(fieldName))
                       .arg(text.size())
                       .arg(N - 1);
    return false;
}

QString cellText(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text() : QString();
}

QString fontCountKey()
{
    return QStringLiteral("/Font/FileCount");
}

QString fontKey(int index, const char* name)
{
    return QString::asprintf("/Font/%d/%s", index, name);
}

QString netAddressKey() { return QStringLiteral("/Port/Net/Address"); }
QString netPortKey() { return QStringLiteral("/Port/Net/Port"); }
QString comPortKey() { return QStringLiteral("/Port/Com/PortName"); }
QString usbPortKey() { return QStringLiteral("/Port/Usb/DevicePath"); }

void selectListed(QComboBox* box, const QString& text)
{
    const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!text.isEmpty() && index >= 0)
        box->setCurrentIndex(index);
}

QString fontTextKey(int index, const char* name)
{
    return fontKey(index, name) + QStringLiteral("Text");
}

// What a Font cell was loaded with: its text, and that text again when the
// settings file held it as text (KvFontRow::cmdStoredAsText).
struct StoredFontCell {
    QString text;
    QString storedAsText;
};

// A missing number reads as 0, as it always has, and a decimal number in
// range is shown in the cell's own form. Anything else the file holds, under
// the number key or under the text key, comes back as its text and stays
// refused until the operator edits the cell: "abc" stored where a decimal
// number belongs was never the number 0xABC.
template <typename Format>
StoredFontCell storedFontCell(const QSettings& settings, int index, const char* name, uint32_t maximum,
                              Format format)
{
    const QString textKey = fontTextKey(index, name);
    if (settings.contains(textKey)) {
        const QString text = settings.value(textKey).toString();
        return {text, text};
    }
    const QString stored = settings.value(fontKey(index, name), 0).toString();
    bool ok = false;
    const uint value = stored.toUInt(&ok, 10);
    if (ok && value <= maximum)
        return {format(value), QString()};
    return {stored, stored};
}

// A number to send is stored as a decimal number under its key; any other
// cell keeps its text under the text key, so it is refused after a restart
// as it is now.
void storeFontCell(QSettings& settings, int index, const char* name, const QString& text,
                   const QString& storedAsText, uint32_t maximum)
{
    uint32_t value = 0;
    if (kvFontCellState(text, storedAsText, maximum, &value) == KvFontCellState::Number) {
        settings.setValue(fontKey(index, name), uint(value));
        settings.remove(fontTextKey(index, name));
    } else {
        settings.setValue(fontTextKey(index, name), text);
        settings.remove(fontKey(index, name));
    }
}

// Where a Font cell keeps KvFontRow's stored-as-text.
constexpr int kStoredAsTextRole = Qt::UserRole;

QTableWidgetItem* fontCellItem(const QString& text, const QString& storedAsText)
{
    auto* item = new QTableWidgetItem(text);
    if (!storedAsText.isNull())
        item->setData(kStoredAsTextRole, storedAsText);
    return item;
}

QString cellStoredAsText(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->data(kStoredAsTextRole).toString() : QString();
}

// An edit the operator commits makes the cell theirs, even when it leaves
// the text as it was: typing "abc" means the number 0xABC.
class FontCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        QStyledItemDelegate::setModelData(editor, model, index);
        model->setData(index, QVariant(), kStoredAsTextRole);
    }
};

} // namespace

void addUniqueItem(QComboBox* box, const QString& text)
{
    if (text.trimmed().isEmpty())
        return;
    if (box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return;
    box->addItem(text);
}

Widget::Widget(QWidget* parent)
    : QWidget(parent), ui(new Ui::Widget), operationLog(kvApplicationOperationLogPath())
{
    ui->setupUi(this);
    // The icon lives in a static library: its resource is registered by hand.
    Q_INIT_RESOURCE(window);
    setWindowIcon(QIcon(QStringLiteral(":/icons/corvane.png")));
    ui->editHRContent->setStyleSheet(QStringLiteral("font-size:12px"));
    // The status line shows printers' and files' own texts: never as markup.
    ui->labelInfo->setTextFormat(Qt::PlainText);
    ui->labelTime->setTextFormat(Qt::PlainText);
    // Its width comes from the window, never from the text it shows.
    ui->labelInfo->setSizePolicy(QSizePolicy::Ignored, ui->labelInfo->sizePolicy().verticalPolicy());
    ui->labelInfo->setMinimumWidth(0);
    ui->labelInfo->installEventFilter(this);
    // A failure is said with a word beside the status line as well as with
    // colour, so it stands out without relying on colour alone.
    ui->labelVerdict->setStyleSheet(QStringLiteral(
        "QLabel { color: white; background-color: #b71c1c; font-weight: bold; padding: 0px 4px; }"));
    showVerdict(false);
    setUpChoiceLists();
    createLineTab();
    ui->tableWidgetFont->setItemDelegate(new FontCellDelegate(ui->tableWidgetFont));
    ui->cbxComPort->installEventFilter(this);
    ui->cbxUsbPort->installEventFilter(this);

    // Every record crosses to the worker thread in a queued call.
    kvRegisterMetaTypes();
    connectWorker();
    connectProgress();
    connectDiscovery();
    connectAddressBox();

    enumComPort();
    enumUsbPort();
    ui->btnSearchNetPrinter->click();
    loadConfig();
}

Widget::~Widget()
{
    // A window destroyed without being closed must not leave the search
    // thread running: destroying a running QThread aborts the program.
    stopDiscovery();
    delete ui;
}

void Widget::setUpChoiceLists()
{
    // Rows of at least 30 pixels in every open list.
    QComboBox* const boxes[] = {ui->cbxComPort,   ui->cbxComStartBaudrate, ui->cbxComUpdateBaudrate,
                                ui->cbxNetAddress, ui->cbxUsbPort,         ui->cbxProtoHead,
                                ui->cbxPacketSize, ui->cbxWindowCount};
    for (QComboBox* box : boxes) {
        box->setView(new QListView());
        box->setStyleSheet(QStringLiteral("QAbstractItemView::item { min-height: 30px; } "));
    }

    ui->cbxComStartBaudrate->addItems({"1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200",
                                       "230400", "256000", "500000", "750000", "1125000", "1500000"});
    ui->cbxComStartBaudrate->setCurrentIndex(3);
    ui->cbxComUpdateBaudrate->addItems({"115200", "230400", "256000", "500000", "750000", "1125000", "1500000"});
    ui->cbxComUpdateBaudrate->setCurrentIndex(0);
    ui->rbUsb->setChecked(true);
    ui->cbxProtoHead->addItems({"FF", "AF"});
    ui->cbxProtoHead->setCurrentIndex(0);
    ui->cbxPacketSize->addItems({"256"});
    ui->cbxPacketSize->setCurrentIndex(0);
    ui->cbxWindowCount->addItems({"1", "2", "4", "8", "16"});
    ui->cbxWindowCount->setCurrentIndex(0);
    ui->cbxWindowCount->setValidator(new QIntValidator(1, int(kvMostWindowPackets), ui->cbxWindowCount));
    // Any host may answer a search: the list keeps no more entries than the
    // search keeps names.
    ui->cbxNetAddress->setMaxCount(int(KvPrinterNames::kMaxNames));
}

void Widget::createLineTab()
{
    KvLineTabInputs inputs;
    inputs.foundPrinters = [this] { return foundPrinterTargets(); };
    inputs.baseJob = [this] { return lineJobBase(); };
    inputs.programFile = [this] { return kvToAbsoluteFromApplication(ui->lineEditProgram->text()); };
    inputs.fontList = [this](QList<KvDownloadFontParameters>* list, QString* refusal) {
        if (!readFontTable(*list, refusal))
            return false;
        for (KvDownloadFontParameters& entry : *list)
            entry.filename = kvToAbsoluteFromApplication(entry.filename);
        return true;
    };
    lineTab = new KvLineTab(inputs, ui->btnCancel, ui->tabWidget);
    lineTab->setObjectName(QStringLiteral("tabLine"));
    ui->tabWidget->addTab(lineTab, tr("Line"));
    connect(lineTab, &KvLineTab::runStarted, this, &Widget::lockForLineRun);
    connect(lineTab, &KvLineTab::runEnded, this, &Widget::unlockAfterLineRun);
    connect(lineTab, &KvLineTab::message, this, &Widget::onMessage);
    // The table takes the height the form leaves while its tab is shown;
    // the other tabs keep the form's own proportions.
    connect(ui->tabWidget, &QTabWidget::currentChanged, this,
            [this] { ui->verticalLayout->setStretchFactor(ui->tabWidget, ui->tabWidget->currentWidget() == lineTab); });
}

KvLineJob Widget::lineJobBase() const
{
    KvLineJob job;
    job.protocol = protocolChoices();
    job.startBaud = ui->cbxComStartBaudrate->currentText().toInt(nullptr, 10);
    job.logFile = operationLog.path();
    return job;
}

QList<KvLineTarget> Widget::foundPrinterTargets() const
{
    const uint port = ui->lineEditNetPort->text().toUInt(nullptr, 10);
    QList<KvLineTarget> targets;
    for (const QString& address : foundAddresses) {
        KvLineTarget target;
        target.kind = KvTargetKind::Net;
        target.name = address;
        target.netPort = port >= 1 && port <= 0xFFFF ? uint16_t(port) : kvDefaultPrinterPort;
        targets << target;
    }
    return targets;
}

void Widget::lockForLineRun()
{
    operationRunning = true;
    hideProgress();
    ui->groupBoxPort->setEnabled(false);
    ui->groupBoxProto->setEnabled(false);
    for (int i = 0; i < ui->tabWidget->count(); ++i)
        if (ui->tabWidget->widget(i) != lineTab)
            ui->tabWidget->setTabEnabled(i, false);
}

void Widget::unlockAfterLineRun()
{
    for (int i = 0; i < ui->tabWidget->count(); ++i)
        ui->tabWidget->setTabEnabled(i, true);
    ui->groupBoxPort->setEnabled(true);
    ui->groupBoxProto->setEnabled(true);
    operationRunning = false;
}

void Widget::connectWorker()
{
    const QObject* work = &workController.work;
    connect(work, SIGNAL(onMessage(QString)), this, SLOT(onMessage(QString)));
    connect(work, SIGNAL(onCommunicationTestFinished()), this, SLOT(onCommunicationOperateFinished()));
    connect(work, SIGNAL(onStopAtBootFinished()), this, SLOT(onCommunicationOperateFinished()));
    connect(work, SIGNAL(onReadFlashFinished(bool,KvReadFlashParameters,QByteArray)), this,
            SLOT(onReadFlashFinished(bool,KvReadFlashParameters,QByteArray)));
    connect(work, SIGNAL(onUpdateProgramFinished()), this, SLOT(onCommunicationOperateFinished()));
    connect(work, SIGNAL(onDownloadFontsFinished()), this, SLOT(onCommunicationOperateFinished()));
}

void Widget::connectProgress()
{
    hideProgress();
    const WorkObject* work = &workController.work;
    connect(work, &WorkObject::onProgress, this, &Widget::showProgress);
    connect(work, &WorkObject::onOutcome, this, &Widget::showOutcome);
    connect(work, &WorkObject::onWaitingForPowerCycle, this, &Widget::askForPowerCycle);
}

void Widget::askForPowerCycle()
{
    // Beside "Sending a...": the printer is only caught while it starts.
    onMessage(statusText + QStringLiteral(" - ") + tr("switch the printer off and on now; Cancel stops"));
}

void Widget::showOutcome(const KvOperationOutcome& outcome)
{
    // Written from the log's own thread: another program that holds the
    // log's lock never freezes the window.
    const auto sayProblem = [this](const KvLogAppend& appended) {
        // Said beside whatever the operation left on the status line.
        if (!appended.problem.isEmpty())
            onMessage(statusText + QStringLiteral(" - ") + appended.problem);
    };
    operationLog.appendLater(outcome, QDateTime::currentDateTime(), QJsonObject(), this, sayProblem);
    showOutcomeLines(outcome);
    showVerdict(outcome.result == KvOutcomeResult::Failed);
}

void Widget::showOutcomeLines(const KvOperationOutcome& outcome)
{
    // A transfer that did not finish keeps its bar where it stopped; the
    // next operation hides it.
    if (outcome.succeeded() || !outcome.hasTransferPosition())
        hideProgress();
    else
        showProgress(outcome.done, outcome.total);
    const QStringList lines = kvOutcomeLines(outcome);
    if (lines.isEmpty())
        return;
    // After a success the specified success line stays, its warnings beside it.
    const QString shown = outcome.succeeded() ? statusText + QStringLiteral(" - ") + lines.join(QStringLiteral(" - "))
                                              : lines.join(QStringLiteral(" - "));
    onMessage(shown);
}

void Widget::showProgress(quint32 done, quint32 total)
{
    QProgressBar* bar = ui->progressTransfer;
    // Hundredths of a percent, as the percentage texts count; nothing to
    // move is done.
    const int value = total == 0 ? bar->maximum() : int(uint64_t(done) * uint64_t(bar->maximum()) / total);
    bar->show();
    bar->setValue(value);
}

void Widget::hideProgress()
{
    ui->progressTransfer->hide();
    ui->progressTransfer->reset();
}

void Widget::connectDiscovery()
{
    // A child of the window, so that what the search heard can be looked at
    // (the member goes first; the window never deletes it).
    netDiscoverThread.setParent(this);
    netDiscoverThread.setObjectName(QStringLiteral("netDiscoverThread"));
    connect(&netDiscoverThread, SIGNAL(netPrinterDiscovered(QString,QString,QString,QString)), this,
            SLOT(netPrinterDiscovered(QString,QString,QString,QString)));
    connect(&netDiscoverThread, SIGNAL(finished()), this, SLOT(onNetDiscoverThreadFinished()));
}

// Any host may answer a search, and in any name: only a name the operator
// chose from the list goes to the address that the search heard. A name
// typed into the box, even one that the list holds, goes to the engine as
// typed and is resolved by the system.
void Widget::connectAddressBox()
{
    QComboBox* box = ui->cbxNetAddress;
    // A completion would turn a name being typed into an entry of the list.
    box->setCompleter(nullptr);
    connect(box->lineEdit(), &QLineEdit::textEdited, this, &Widget::netAddressTypedIn);
    connect(box, QOverload<int>::of(&QComboBox::activated), this, &Widget::netAddressActivated);
}

void Widget::netAddressTypedIn(const QString& text)
{
    netAddressTyped = text;
    netAddressChosen = QString();
}

void Widget::netAddressActivated(int index)
{
    const QString entry = ui->cbxNetAddress->itemText(index);
    // Enter, or leaving the box, after typing activates the entry that
    // matches the typed text: the operator still typed it.
    if (!netAddressTyped.isNull() && entry == netAddressTyped)
        return;
    netAddressTyped = QString();
    netAddressChosen = entry;
}

bool Widget::netAddressChosenFromList() const
{
    return !netAddressChosen.isNull() && ui->cbxNetAddress->currentText() == netAddressChosen;
}

// ---- Port and protocol panel ------------------------------------------------

void Widget::enumComPort()
{
    // Keep the operator's choice when the port is still there: a refresh must
    // not quietly move the next operation to another port.
    const QString chosen = ui->cbxComPort->currentText();
    ui->cbxComPort->clear();
    ui->cbxComPort->addItems(kvComPortNames());
    describePorts(ui->cbxComPort, kvComPortDescription);
    const int index = ui->cbxComPort->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!chosen.isEmpty() && index >= 0)
        ui->cbxComPort->setCurrentIndex(index);
}

void Widget::enumUsbPort()
{
    const QString chosen = ui->cbxUsbPort->currentText();
    ui->cbxUsbPort->clear();
    ui->cbxUsbPort->addItems(kvUsbPortPaths());
    describePorts(ui->cbxUsbPort, kvUsbPortDescription);
    const int index = ui->cbxUsbPort->findText(chosen, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (!chosen.isEmpty() && index >= 0)
        ui->cbxUsbPort->setCurrentIndex(index);
}

void Widget::describePorts(QComboBox* box, QString (*describe)(const QString&))
{
    for (int i = 0; i < box->count(); ++i) {
        const QString description = describe(box->itemText(i));
        if (!description.isEmpty())
            box->setItemData(i, plainTooltip(description), Qt::ToolTipRole);
    }
}

bool Widget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui->labelInfo && event->type() == QEvent::Resize)
        showStatusText();
    // Refresh a port list as it is opened with the mouse, so a device plugged
    // in a moment ago is offered.
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == ui->cbxComPort)
            enumComPort();
        else if (watched == ui->cbxUsbPort)
            enumUsbPort();
    }
    return QWidget::eventFilter(watched, event);
}

KvIOPortConfiguration Widget::getPortPara()
{
    return buildPortPara(nullptr);
}

KvIOPortConfiguration Widget::buildPortPara(QString* refusal)
{
    KvIOPortConfiguration port;
    std::memset(&port, 0, sizeof port);
    bool fits = true;
    if (ui->rbCom->isChecked()) {
        const QByteArray name = ui->cbxComPort->currentText().toLocal8Bit();
        const QString control = tr("COM port name");
        port.type = PortCom;
        fits = fillPortField(port.com_name, name, control, "com_name", refusal)
            && fillPortField(port.name, name, control, "name", refusal);
        port.com_baudrate = ui->cbxComStartBaudrate->currentText().toInt(nullptr, 10);
        port.com_databits = 8;
        port.com_parity = 0;
        port.com_stopbits = 0;
    } else if (ui->rbNet->isChecked()) {
        const QByteArray typed = ui->cbxNetAddress->currentText().toLocal8Bit();
        const QString control = tr("network address");
        port.type = PortNet;
        port.net_port = ui->lineEditNetPort->text().toInt(nullptr, 10);
        // The record names the printer as the operator chose it; the address
        // is the one the search heard for a name chosen from its list, else
        // as typed.
        const QByteArray shown = typed + ':' + QByteArray::number(port.net_port);
        QByteArray address = typed;
        fits = (!netAddressChosenFromList() || resolveSearchedName(typed, shown, &address, refusal))
            && fillPortField(port.net_ip, address, control, "net_ip", refusal)
            && fillPortField(port.name, shown, control, "name", refusal);
    } else if (ui->rbUsb->isChecked()) {
        const QByteArray path = ui->cbxUsbPort->currentText().toLocal8Bit();
        const QString control = tr("USB device path");
        port.type = PortUsb;
        fits = fillPortField(port.usb_path, path, control, "usb_path", refusal)
            && fillPortField(port.name, path, control, "name", refusal);
    }
    // A refused record selects no channel at all.
    if (!fits)
        std::memset(&port, 0, sizeof port);
    return port;
}

bool Widget::resolveSearchedName(const QByteArray& typed, const QByteArray& shown, QByteArray* address,
                                 QString* refusal) const
{
    std::string dotted;
    std::string why;
    switch (netDiscoverThread.printerNames().lookUp(typed.toStdString(), &dotted, &why)) {
    case KvPrinterNames::Lookup::Found:
        *address = QByteArray::fromStdString(dotted);
        return true;
    case KvPrinterNames::Lookup::Ambiguous:
        if (refusal)
            *refusal = tr("Open Port Failed %1: %2").arg(QString::fromLocal8Bit(shown), QString::fromStdString(why));
        return false;
    case KvPrinterNames::Lookup::Unknown:
        break;
    }
    *address = typed;
    return true;
}

KvProtoParameters Widget::getProtoPara()
{
    KvProtocolChoices choices = protocolChoices();
    choices.portType = ui->rbNet->isChecked() ? PortNet : ui->rbCom->isChecked() ? PortCom : PortUsb;
    return kvProtocolRecord(choices);
}

KvProtocolChoices Widget::protocolChoices() const
{
    KvProtocolChoices choices;
    choices.updateBaudrate = ui->cbxComUpdateBaudrate->currentText().toInt(nullptr, 10);
    choices.afHead = ui->cbxProtoHead->currentIndex() == 1;
    // Taken as unsigned: a negative text becomes a huge size and is clamped.
    choices.packetSize = uint32_t(ui->cbxPacketSize->currentText().toInt(nullptr, 10));
    choices.windowCount = windowCountFromText(ui->cbxWindowCount->currentText());
    return choices;
}

bool Widget::buildRequestRecords(KvProtoParameters& proto, KvIOPortConfiguration& port)
{
    proto = getProtoPara();
    QString refusal;
    port = buildPortPara(&refusal);
    if (!refusal.isEmpty()) {
        onMessage(refusal);
        return false;
    }
    return true;
}

// ---- Operations and status line -------------------------------------------

void Widget::onMessage(QString msg)
{
    ui->labelTime->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")));
    statusText = msg;
    ui->labelInfo->setToolTip(plainTooltip(msg));
    showStatusText();
}

QString Widget::statusMessage() const
{
    return statusText;
}

void Widget::showStatusText()
{
    // Elided to the label's width: a long port name or message must not
    // widen the window. Its end goes, never its start, which says how the
    // operation ended. The tool tip holds the whole text.
    QLabel* label = ui->labelInfo;
    label->setText(label->fontMetrics().elidedText(statusText, Qt::ElideRight, label->width()));
}

void Widget::showVerdict(bool failed)
{
    ui->labelVerdict->setVisible(failed);
    ui->labelInfo->setStyleSheet(failed ? QStringLiteral("QLabel { color: #b71c1c; }") : QString());
}

void Widget::disableUI()
{
    operationRunning = true;
    hideProgress();
    showVerdict(false);
    ui->groupBoxPort->setEnabled(false);
    ui->groupBoxProto->setEnabled(false);
    ui->tabWidget->setEnabled(false);
}

void Widget::enableUI()
{
    operationRunning = false;
    ui->groupBoxPort->setEnabled(true);
    ui->groupBoxProto->setEnabled(true);
    ui->tabWidget->setEnabled(true);
}

void Widget::onCommunicationOperateFinished()
{
    enableUI();
}

void Widget::on_btnCancel_clicked()
{
    // The one direct write into the worker: its run flag. cancel() also wakes
    // the worker's waits so the operation notices at once.
    workController.work.cancel();
}

void Widget::on_btnDebugTest_clicked()
{
    KvProtoParameters proto;
    KvIOPortConfiguration port;
    if (!buildRequestRecords(proto, port))
        return;
    disableUI();
    emit workController.doCommunicationTest(port, proto);
}

void Widget::on_btnDebugBoot_clicked()
{
    KvProtoParameters proto;
    KvIOPortConfiguration port;
    if (!buildRequestRecords(proto, port))
        return;
    disableUI();
    emit workController.doStopAtBoot(port, proto);
}

void Widget::on_btnDebugRead_clicked()
{
    {
        ParaDialog dialog(this);
        dialog.setParameters(lastReadCmd, lastReadPara, lastReadLen);
        dialog.exec();
        // Ok closes the dialog too, so exec()'s result says nothing.
        if (!dialog.isAccepted())
            return;
        lastReadCmd = dialog.cmd();
        lastReadPara = dialog.para();
        lastReadLen = dialog.len();
    }
    KvReadFlashParameters read;
    std::memset(&read, 0, sizeof read);
    read.cmd = uint16_t(lastReadCmd & 0xFFFF);
    read.para = lastReadPara;
    read.data_length = lastReadLen;

    KvProtoParameters proto;
    KvIOPortConfiguration port;
    if (!buildRequestRecords(proto, port))
        return;
    disableUI();
    emit workController.doReadFlash(port, proto, read);
}

void Widget::onReadFlashFinished(bool result, KvReadFlashParameters kvReadPara, QByteArray received)
{
    enableUI();
    if (!result)
        return;
    if (received.size() > kLongestShownRead)
        saveReadData(received);
    else
        showReadData(kvReadPara, received);
}

void Widget::showReadData(const KvReadFlashParameters& kvReadPara, const QByteArray& received)
{
    // Plain text: memory bytes may look like markup, and must show as bytes.
    ui->editHRContent->setPlainText(formatHexDump(kvReadPara.para, received, received.size()));
}

void Widget::saveReadData(const QByteArray& received)
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Select Path"), QString(), binaryFileFilter());
    if (path.isEmpty())
        return;
    if (writeDataToFile(path, received, received.size()) != received.size())
        onMessage(tr("Unable Save File") + QLatin1Char(' ') + path);
}

void Widget::on_btnSelectProgram_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Select File"), QString(), binaryFileFilter());
    if (!path.isEmpty())
        ui->lineEditProgram->setText(kvToRelativeToApplication(path));
}

void Widget::on_btnUpdateProgram_clicked()
{
    // The worker reports a missing or empty file; the window does not look.
    const KvUpdateProgramParameters update = kvUpdateRequest(kvToAbsoluteFromApplication(ui->lineEditProgram->text()));

    KvProtoParameters proto;
    KvIOPortConfiguration port;
    if (!buildRequestRecords(proto, port))
        return;
    disableUI();
    emit workController.doUpdateProgram(port, proto, update);
}

// ---- Font list ---------------------------------------------------------------

void Widget::sortFontList(QList<KvDownloadFontParameters>& kvDownloadParaList)
{
    kvSortFontListInPlace(kvDownloadParaList);
}

void Widget::setFontListToTableWidget(QList<KvDownloadFontParameters> kvDownloadParaList)
{
    QList<KvFontRow> rows;
    for (const KvDownloadFontParameters& entry : kvDownloadParaList)
        rows.append(kvFontRowFromEntry(entry));
    setFontRows(rows);
}

void Widget::setFontRows(const QList<KvFontRow>& rows)
{
    QTableWidget* table = ui->tableWidgetFont;
    table->clear();
    // Long paths keep their end, the file name, in view.
    table->setTextElideMode(Qt::ElideLeft);
    table->setRowCount(rows.size());
    table->setColumnCount(FontColumnCount);
    table->setHorizontalHeaderLabels({tr("Cmd"), tr("Para"), tr("File")});
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setColumnWidth(FontCmdColumn, 40);
    table->setColumnWidth(FontParaColumn, 80);
    table->setColumnWidth(FontFileColumn, 260);
    for (int row = 0; row < rows.size(); ++row) {
        const KvFontRow& shown = rows.at(row);
        table->setItem(row, FontCmdColumn, fontCellItem(shown.cmd, shown.cmdStoredAsText));
        table->setItem(row, FontParaColumn, fontCellItem(shown.para, shown.paraStoredAsText));
        table->setItem(row, FontFileColumn, new QTableWidgetItem(shown.fileName));
    }
}

QList<KvFontRow> Widget::fontRows() const
{
    const QTableWidget* table = ui->tableWidgetFont;
    QList<KvFontRow> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        KvFontRow shown;
        shown.cmd = cellText(table, row, FontCmdColumn);
        shown.para = cellText(table, row, FontParaColumn);
        shown.fileName = cellText(table, row, FontFileColumn);
        shown.cmdStoredAsText = cellStoredAsText(table, row, FontCmdColumn);
        shown.paraStoredAsText = cellStoredAsText(table, row, FontParaColumn);
        rows.append(shown);
    }
    return rows;
}

QList<KvDownloadFontParameters> Widget::getFontListFromTableWidget()
{
    QList<KvDownloadFontParameters> list;
    readFontTable(list, nullptr);
    return list;
}

bool Widget::readFontTable(QList<KvDownloadFontParameters>& list, QString* refusal)
{
    const QList<KvFontRow> rows = fontRows();
    list.clear();
    for (int row = 0; row < rows.size(); ++row) {
        KvDownloadFontParameters entry;
        if (kvFontEntryFromRow(rows.at(row), &entry)) {
            list.append(entry);
            continue;
        }
        if (!refusal)
            continue;
        // Rows are numbered as the table shows them, from 1.
        *refusal = fontRowRefusal(row + 1, rows.at(row));
        return false;
    }
    return true;
}

QString Widget::fontRowRefusal(int shownRow, const KvFontRow& row) const
{
    uint32_t value = 0;
    const KvFontCellState cmd = kvFontCmdState(row, &value);
    const bool cmdRefused = cmd != KvFontCellState::Number;
    const KvFontCellState state = cmdRefused ? cmd : kvFontParaState(row, &value);
    const QString column = cmdRefused ? tr("Cmd") : tr("Para");
    const QString text = cmdRefused ? row.cmd : row.para;
    if (state == KvFontCellState::StoredAsText)
        return tr("Download Refused: row %1 has %2 \"%3\" as the settings file held it, as text; edit the cell to send it")
            .arg(shownRow)
            .arg(column, text);
    return tr("Download Refused: row %1 has no hexadecimal %2 (\"%3\")").arg(shownRow).arg(column, text);
}

void Widget::on_btnFontAdd_clicked()
{
    const QStringList paths =
        QFileDialog::getOpenFileNames(this, tr("Select File"), QString(), binaryFileFilter());
    if (paths.isEmpty())
        return;
    QList<KvFontRow> rows;
    QStringList refused;
    for (const QString& path : paths) {
        KvDownloadFontParameters entry;
        entry.cmd = kFontDefaultCommand;
        if (!kvFontAddressFromFileName(path, &entry.para)) {
            refused << QFileInfo(path).fileName();
            continue;
        }
        entry.filename = kvToRelativeToApplication(path);
        rows.append(kvFontRowFromEntry(entry));
    }
    if (!refused.isEmpty())
        onMessage(tr("Font Refused: no \"(HEX)\" address at the start of %1").arg(refused.join(QStringLiteral(", "))));
    rows += fontRows();
    kvSortFontRowsInPlace(rows);
    setFontRows(rows);
}

void Widget::on_btnFontDelete_clicked()
{
    QTableWidget* table = ui->tableWidgetFont;
    int row = table->currentRow();
    if (row < 0)
        row = table->rowCount() - 1;
    if (row < 0)
        return;
    table->removeRow(row);
    row = std::min(row, table->rowCount() - 1);
    table->selectRow(row);
    table->setFocus(Qt::OtherFocusReason);
}

void Widget::on_btnFontMoveUP_clicked()
{
    const int current = ui->tableWidgetFont->currentRow();
    moveTableRow(ui->tableWidgetFont, current, current - 1);
}

void Widget::on_btnFontMoveDown_clicked()
{
    // Insertion position counted before the row leaves: two below for one step.
    const int current = ui->tableWidgetFont->currentRow();
    moveTableRow(ui->tableWidgetFont, current, current + 2);
}

void Widget::on_btnDownloadFont_clicked()
{
    QList<KvDownloadFontParameters> list;
    QString refusal;
    // A cell that is no number must not send a font to address 0.
    if (!readFontTable(list, &refusal)) {
        onMessage(refusal);
        return;
    }
    if (list.isEmpty())
        return;
    for (KvDownloadFontParameters& entry : list)
        entry.filename = kvToAbsoluteFromApplication(entry.filename);

    KvProtoParameters proto;
    KvIOPortConfiguration port;
    if (!buildRequestRecords(proto, port))
        return;
    disableUI();
    // Table order, not re-sorted: the operator's own order is kept.
    emit workController.doDownloadFonts(port, proto, list);
}

// ---- Network search ------------------------------------------------------------

void Widget::on_btnSearchNetPrinter_clicked()
{
    if (netDiscoverThread.isRunning())
        return;
    // The list makes room for this search's printers; the address in the box
    // is the operator's and stays.
    const QString typed = ui->cbxNetAddress->currentText();
    ui->cbxNetAddress->clear();
    foundAddresses.clear();
    ui->cbxNetAddress->setEditText(typed);
    ui->btnSearchNetPrinter->setEnabled(false);
    netDiscoverThread.stopFlag = 0;
    netDiscoverThread.start(QThread::InheritPriority);
}

void Widget::stopDiscovery()
{
    netDiscoverThread.stopFlag = 1;
    netDiscoverThread.wait();
}

void Widget::onNetDiscoverThreadFinished()
{
    ui->btnSearchNetPrinter->setEnabled(true);
}

void Widget::netPrinterDiscovered(QString local_ip, QString discovered_mac, QString discovered_ip,
                                  QString discovered_name)
{
    qDebug().noquote() << local_ip << discovered_mac << discovered_ip << discovered_name;
    // A found printer is preselected only into an empty box: an address the
    // operator typed is never replaced by an answer.
    const QString typed = ui->cbxNetAddress->currentText();
    if (!discovered_ip.isEmpty() && !foundAddresses.contains(discovered_ip)
        && foundAddresses.size() < int(KvPrinterNames::kMaxNames))
        foundAddresses << discovered_ip;
    addUniqueItem(ui->cbxNetAddress, discovered_ip);
    addUniqueItem(ui->cbxNetAddress, discovered_name);
    if (!typed.isEmpty())
        ui->cbxNetAddress->setEditText(typed);
}

// ---- Configuration file ----------------------------------------------------------

void Widget::loadConfig()
{
    QSettings settings(kvApplicationConfigReadFilePath(), QSettings::IniFormat);
    // Com, Net, Usb in this order: the last true flag wins.
    if (settings.value(QStringLiteral("/Port/Com/isChecked")).toBool())
        ui->rbCom->setChecked(true);
    if (settings.value(QStringLiteral("/Port/Net/isChecked")).toBool())
        ui->rbNet->setChecked(true);
    if (settings.value(QStringLiteral("/Port/Usb/isChecked")).toBool())
        ui->rbUsb->setChecked(true);
    ui->cbxComStartBaudrate->setCurrentText(settings.value(QStringLiteral("/Port/Com/StartBaudrate"), 9600).toString());
    ui->cbxComUpdateBaudrate->setCurrentText(
        settings.value(QStringLiteral("/Port/Com/UpdateBaudrate"), 115200).toString());
    ui->cbxProtoHead->setCurrentText(settings.value(QStringLiteral("/Proto/ProtoHead"), QStringLiteral("FF")).toString());
    // The packet size is fixed at 256 in the window; its stored value is ignored.
    ui->cbxPacketSize->setCurrentText(QStringLiteral("256"));
    ui->cbxPacketSize->setVisible(false);
    ui->labelPacketSize->setVisible(false);
    const QString windowCount = settings.value(QStringLiteral("/Proto/WindowCount"), QStringLiteral("1")).toString();
    ui->cbxWindowCount->setCurrentText(QString::number(windowCountFromText(windowCount)));
    ui->lineEditProgram->setText(settings.value(QStringLiteral("/Program/FileName")).toString());
    loadPortChoices(settings);

    loadFontRows(settings);
    lineTab->loadSettings(settings);
}

bool Widget::saveConfig()
{
    return writeSettings(kvApplicationConfigFilePath());
}

bool Widget::writeSettings(const QString& path)
{
    // The user's configuration directory may not exist yet.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("/Port/Com/isChecked"), ui->rbCom->isChecked());
    settings.setValue(QStringLiteral("/Port/Net/isChecked"), ui->rbNet->isChecked());
    settings.setValue(QStringLiteral("/Port/Usb/isChecked"), ui->rbUsb->isChecked());
    settings.setValue(QStringLiteral("/Port/Com/StartBaudrate"), ui->cbxComStartBaudrate->currentText());
    settings.setValue(QStringLiteral("/Port/Com/UpdateBaudrate"), ui->cbxComUpdateBaudrate->currentText());
    settings.setValue(QStringLiteral("/Proto/ProtoHead"), ui->cbxProtoHead->currentText());
    settings.setValue(QStringLiteral("/Proto/PacketSize"), ui->cbxPacketSize->currentText());
    settings.setValue(QStringLiteral("/Proto/WindowCount"), ui->cbxWindowCount->currentText());
    settings.setValue(QStringLiteral("/Program/FileName"), ui->lineEditProgram->text());
    savePortChoices(settings);

    saveFontRows(settings);
    lineTab->saveSettings(settings);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// The address, serial port and USB device the operator used last. A port
// that is not plugged in now is not offered; while no port of its kind is
// listed, its stored name stays for the day it is back.
void Widget::loadPortChoices(const QSettings& settings)
{
    if (settings.contains(netAddressKey()))
        ui->cbxNetAddress->setEditText(settings.value(netAddressKey()).toString());
    if (settings.contains(netPortKey()))
        ui->lineEditNetPort->setText(settings.value(netPortKey()).toString());
    selectListed(ui->cbxComPort, settings.value(comPortKey()).toString());
    selectListed(ui->cbxUsbPort, settings.value(usbPortKey()).toString());
}

void Widget::savePortChoices(QSettings& settings) const
{
    settings.setValue(netAddressKey(), ui->cbxNetAddress->currentText());
    settings.setValue(netPortKey(), ui->lineEditNetPort->text());
    if (!ui->cbxComPort->currentText().isEmpty())
        settings.setValue(comPortKey(), ui->cbxComPort->currentText());
    if (!ui->cbxUsbPort->currentText().isEmpty())
        settings.setValue(usbPortKey(), ui->cbxUsbPort->currentText());
}

// A number cell is stored as a decimal number under its key, as it always
// was; a cell that is no number to send keeps its text under a key of its
// own, so a cell the download refuses is still there, and still refused,
// after a restart.
void Widget::loadFontRows(const QSettings& settings)
{
    const int count = std::min(settings.value(fontCountKey()).toInt(), kMostFontEntries);
    QList<KvFontRow> rows;
    for (int i = 0; i < count; ++i) {
        const StoredFontCell cmd = storedFontCell(settings, i, "Cmd", 0xFFFFu, kvFontCmdText);
        const StoredFontCell para = storedFontCell(settings, i, "Para", 0xFFFFFFFFu, kvFontParaText);
        KvFontRow row;
        row.cmd = cmd.text;
        row.cmdStoredAsText = cmd.storedAsText;
        row.para = para.text;
        row.paraStoredAsText = para.storedAsText;
        row.fileName = settings.value(fontKey(i, "FileName")).toString();
        rows.append(row);
    }
    setFontRows(rows);
}

void Widget::saveFontRows(QSettings& settings) const
{
    const QList<KvFontRow> rows = fontRows();
    settings.setValue(fontCountKey(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        storeFontCell(settings, i, "Cmd", rows.at(i).cmd, rows.at(i).cmdStoredAsText, 0xFFFFu);
        storeFontCell(settings, i, "Para", rows.at(i).para, rows.at(i).paraStoredAsText, 0xFFFFFFFFu);
        settings.setValue(fontKey(i, "FileName"), rows.at(i).fileName);
    }
}

// ---- Closing -----------------------------------------------------------------------

void Widget::closeEvent(QCloseEvent* event)
{
    if (operationRunning && !confirmCloseDuringOperation()) {
        event->ignore();
        return;
    }
    if (!settingsSavedOrAlreadySaid()) {
        event->ignore();
        return;
    }
    stopDiscovery();
    event->accept();
}

bool Widget::settingsSavedOrAlreadySaid()
{
    // Said on a window that then disappears, the failure would go unseen;
    // a second close means the operator has read it.
    const QString path = kvApplicationConfigFilePath();
    if (writeSettings(path) || unsavedSettingsSaid)
        return true;
    unsavedSettingsSaid = true;
    onMessage(tr("Settings Not Saved: %1 could not be written; close again to close without saving")
                  .arg(QDir::toNativeSeparators(path)));
    return false;
}

bool Widget::confirmCloseDuringOperation()
{
    const QMessageBox::StandardButton answer = QMessageBox::question(
        this, QStringLiteral("Corvane"),
        QStringLiteral("An operation is still running. Cancel it and close the window?"),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    workController.work.cancel();
    lineTab->cancelRun();
    // Its finished signal unlocks the window; past the bound the controller's
    // destructor closes the port under it and waits for the worker.
    const QDeadlineTimer deadline(kCloseWaitMs);
    while (operationRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return true;
}
