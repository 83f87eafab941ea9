#include "widget.h"
#include "ui_widget.h"

#include "KvConfigLocation.h"
#include "KvDumpFile.h"
#include "KvFontTab.h"
#include "KvHexDump.h"
#include "KvLineTab.h"
#include "KvPackageView.h"
#include "KvPathFunctions.h"
#include "KvPortPanel.h"
#include "KvRequestDefaults.h"
#include "KvStatusLine.h"
#include "KvWindowTexts.h"
#include "paradialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QIntValidator>
#include <QJsonObject>
#include <QListView>
#include <QMessageBox>
#include <QSettings>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Reads longer than this are saved to a file instead of being shown.
constexpr int kLongestShownRead = 1024;

// How long closing the window waits for a cancelled operation to end.
constexpr int kCloseWaitMs = 5000;

// Packets per window, as the command line allows them: a negative or huge
// count would make the reply time-out days long.
uint32_t windowCountFromText(const QString& text)
{
    const qlonglong count = text.trimmed().toLongLong(nullptr, 10);
    return uint32_t(std::clamp<qlonglong>(count, 1, kvMostWindowPackets));
}

} // namespace

Widget::Widget(QWidget* parent)
    : QWidget(parent), ui(new Ui::Widget), operationLog(kvApplicationOperationLogPath())
{
    ui->setupUi(this);
    // The icon lives in a static library: its resource is registered by hand.
    Q_INIT_RESOURCE(window);
    setWindowIcon(QIcon(QStringLiteral(":/icons/corvane.png")));
    ui->editHRContent->setStyleSheet(QStringLiteral("font-size:12px"));
    setUpChoiceLists();
    createPanels();
    createLineTab();

    connectDiscovery();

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
}

void Widget::createPanels()
{
    KvStatusLineWidgets line;
    line.message = ui->labelInfo;
    line.time = ui->labelTime;
    line.verdict = ui->labelVerdict;
    line.progress = ui->progressTransfer;
    statusLine = new KvStatusLine(line, this);

    KvPortPanelWidgets port;
    port.com = ui->rbCom;
    port.net = ui->rbNet;
    port.usb = ui->rbUsb;
    port.comPort = ui->cbxComPort;
    port.comStartBaudrate = ui->cbxComStartBaudrate;
    port.netAddress = ui->cbxNetAddress;
    port.netPort = ui->lineEditNetPort;
    port.search = ui->btnSearchNetPrinter;
    port.usbPort = ui->cbxUsbPort;
    portPanel = new KvPortPanel(port, this);

    fontTab = new KvFontTab(ui->tableWidgetFont, this);
    connect(fontTab, &KvFontTab::message, this, &Widget::onMessage);
}

void Widget::createLineTab()
{
    lineTab = new KvLineTab(*portPanel, *fontTab, *this, ui->btnCancel, ui->tabWidget);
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
    job.startBaud = portPanel->startBaud();
    job.logFile = operationLog.path();
    return job;
}

QString Widget::programFile() const
{
    return kvToAbsoluteFromApplication(ui->lineEditProgram->text());
}

void Widget::lockForLineRun()
{
    operationRunning = true;
    statusLine->hideProgress();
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

void Widget::startSingleRun(KvLineJob job)
{
    KvTarget target;
    QString refusal;
    if (!portPanel->currentTarget(&target, &refusal)) {
        if (!refusal.isEmpty())
            onMessage(refusal);
        return;
    }
    // The window's operation is the printer's alone: no identification of
    // its own, no retry, trace lines and records as a single printer's (the
    // window writes its record itself, with the status line's outcome).
    job.identify = false;
    job.retryFailed = 0;
    job.traceNamesPrinter = false;
    job.logFile.clear();
    job.readDirectory.clear();
    readRequest = job.read;
    readData.clear();
    readArrived = false;
    singleRun = std::make_unique<KvLineRun>(QList<KvTarget>{target}, job);
    connectSingleRun();
    disableUI();
    QString error;
    singleRun->start(&error);  // one printer is never named twice
}

void Widget::connectSingleRun()
{
    const KvLineRun* run = singleRun.get();
    connect(run, &KvLineRun::targetMessage, this, [this](int, QString text) { onMessage(text); });
    connect(run, &KvLineRun::targetProgress, statusLine, [this](int, quint32 done, quint32 total) {
        statusLine->showProgress(done, total);
    });
    connect(run, &KvLineRun::targetWaitingForPowerCycle, this, &Widget::askForPowerCycle);
    connect(run, &KvLineRun::targetRead, this, [this](int, const QByteArray& received) {
        readData = received;
        readArrived = true;
    });
    connect(run, &KvLineRun::attemptFinished, this,
            [this](int, const KvOperationOutcome& outcome) { showOutcome(outcome); });
    connect(run, &KvLineRun::finished, this, &Widget::onCommunicationOperateFinished);
}

void Widget::askForPowerCycle()
{
    // Beside "Sending a...": the printer is only caught while it starts.
    statusLine->sayBeside(tr("switch the printer off and on now; Cancel stops"));
}

void Widget::showOutcome(const KvOperationOutcome& outcome)
{
    // Written from the log's own thread: another program that holds the
    // log's lock never freezes the window.
    const auto sayProblem = [this](const KvLogAppend& appended) {
        // Said beside whatever the operation left on the status line.
        if (!appended.problem.isEmpty())
            statusLine->sayBeside(appended.problem);
    };
    operationLog.appendLater(outcome, QDateTime::currentDateTime(), QJsonObject(), this, sayProblem);
    statusLine->showOutcome(outcome);
}

void Widget::connectDiscovery()
{
    NetDiscoverThread* search = &portPanel->search();
    connect(search, SIGNAL(netPrinterDiscovered(QString,QString,QString,QString)), this,
            SLOT(netPrinterDiscovered(QString,QString,QString,QString)));
    connect(search, SIGNAL(finished()), this, SLOT(onNetDiscoverThreadFinished()));
}

// ---- Port and protocol panel ------------------------------------------------

void Widget::enumComPort()
{
    portPanel->refreshComPorts();
}

void Widget::enumUsbPort()
{
    portPanel->refreshUsbPorts();
}

KvIOPortConfiguration Widget::getPortPara()
{
    return portPanel->portRecord();
}

KvProtoParameters Widget::getProtoPara()
{
    KvProtocolChoices choices = protocolChoices();
    choices.portType = portPanel->portType();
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

// ---- Operations and status line -------------------------------------------

void Widget::onMessage(QString msg)
{
    statusLine->say(msg);
}

QString Widget::statusMessage() const
{
    return statusLine->text();
}

void Widget::disableUI()
{
    operationRunning = true;
    statusLine->hideProgress();
    statusLine->showVerdict(false);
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
    // After the window is unlocked: saving may ask for a file first.
    deliverReadData();
}

void Widget::on_btnCancel_clicked()
{
    // The Line tab's run hears this button itself.
    if (singleRun)
        singleRun->cancel();
}

void Widget::on_btnDebugTest_clicked()
{
    KvLineJob job = lineJobBase();
    job.operation = KvOperation::Test;
    startSingleRun(job);
}

void Widget::on_btnDebugBoot_clicked()
{
    KvLineJob job = lineJobBase();
    job.operation = KvOperation::Boot;
    startSingleRun(job);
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
    KvLineJob job = lineJobBase();
    job.operation = KvOperation::Read;
    std::memset(&job.read, 0, sizeof job.read);
    job.read.cmd = uint16_t(lastReadCmd & 0xFFFF);
    job.read.para = lastReadPara;
    job.read.data_length = lastReadLen;
    startSingleRun(job);
}

void Widget::deliverReadData()
{
    // Only a read that succeeded brings its data.
    if (!readArrived)
        return;
    readArrived = false;
    const QByteArray received = std::exchange(readData, QByteArray());
    if (received.size() > kLongestShownRead)
        saveReadData(received);
    else
        showReadData(readRequest, received);
}

void Widget::showReadData(const KvReadFlashParameters& kvReadPara, const QByteArray& received)
{
    // Plain text: memory bytes may look like markup, and must show as bytes.
    ui->editHRContent->setPlainText(formatHexDump(kvReadPara.para, received, received.size()));
}

void Widget::saveReadData(const QByteArray& received)
{
    const QString path = QFileDialog::getSaveFileName(this, tr("Select Path"), QString(), kvBinaryFileFilter());
    if (path.isEmpty())
        return;
    if (writeDataToFile(path, received, received.size()) != received.size())
        onMessage(tr("Unable Save File") + QLatin1Char(' ') + path);
}

void Widget::on_btnSelectProgram_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, tr("Select File"), QString(), kvBinaryFileFilter());
    if (!path.isEmpty())
        ui->lineEditProgram->setText(kvToRelativeToApplication(path));
}

void Widget::on_btnUpdateProgram_clicked()
{
    // The worker reports a missing or empty file; the window does not look.
    KvLineJob job = lineJobBase();
    job.operation = KvOperation::Update;
    job.update = kvUpdateRequest(programFile());
    startSingleRun(job);
}

void Widget::on_btnSelectPackage_clicked()
{
    QString manifest;
    QString refusal;
    // A refused choice leaves no package behind: Apply Package must never
    // write the one chosen before it.
    if (!KvPackageView::choose(this, &programPackage, &manifest, &refusal)) {
        if (refusal.isEmpty())
            return;
        programPackage.reset();
        onMessage(refusal);
    }
    ui->lineEditPackage->setText(programPackage ? QDir::toNativeSeparators(manifest) : QString());
    ui->lineEditPackage->setToolTip(ui->lineEditPackage->text());
    ui->editPackage->setPlainText(programPackage ? KvPackageView::description(*programPackage) : QString());
    ui->btnApplyPackage->setEnabled(programPackage != nullptr);
}

void Widget::on_btnApplyPackage_clicked()
{
    if (!programPackage)
        return;
    KvLineJob job = lineJobBase();
    job.operation = KvOperation::Apply;
    job.package = programPackage;
    startSingleRun(job);
}

// ---- Font list ---------------------------------------------------------------

void Widget::sortFontList(QList<KvDownloadFontParameters>& kvDownloadParaList)
{
    kvSortFontListInPlace(kvDownloadParaList);
}

void Widget::setFontListToTableWidget(QList<KvDownloadFontParameters> kvDownloadParaList)
{
    fontTab->setEntries(kvDownloadParaList);
}

QList<KvDownloadFontParameters> Widget::getFontListFromTableWidget()
{
    return fontTab->entries();
}

void Widget::on_btnFontAdd_clicked()
{
    fontTab->addFiles(this);
}

void Widget::on_btnFontDelete_clicked()
{
    fontTab->removeRow();
}

void Widget::on_btnFontMoveUP_clicked()
{
    fontTab->moveRowUp();
}

void Widget::on_btnFontMoveDown_clicked()
{
    fontTab->moveRowDown();
}

void Widget::on_btnDownloadFont_clicked()
{
    QList<KvDownloadFontParameters> list;
    QString refusal;
    if (!fontTab->fontsToSend(&list, &refusal)) {
        onMessage(refusal);
        return;
    }
    if (list.isEmpty())
        return;

    KvLineJob job = lineJobBase();
    job.operation = KvOperation::Fonts;
    // Table order, not re-sorted: the operator's own order is kept.
    job.fonts = list;
    startSingleRun(job);
}

// ---- Network search ------------------------------------------------------------

void Widget::on_btnSearchNetPrinter_clicked()
{
    portPanel->startSearch();
}

void Widget::stopDiscovery()
{
    portPanel->stopSearch();
}

void Widget::onNetDiscoverThreadFinished()
{
    portPanel->searchFinished();
}

void Widget::netPrinterDiscovered(QString local_ip, QString discovered_mac, QString discovered_ip,
                                  QString discovered_name)
{
    qDebug().noquote() << local_ip << discovered_mac << discovered_ip << discovered_name;
    portPanel->printerFound(discovered_ip, discovered_name);
}

// ---- Configuration file ----------------------------------------------------------

void Widget::loadConfig()
{
    QSettings settings(kvApplicationConfigReadFilePath(), QSettings::IniFormat);
    portPanel->loadSettings(settings);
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
    fontTab->loadSettings(settings);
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
    portPanel->saveSettings(settings);
    settings.setValue(QStringLiteral("/Port/Com/UpdateBaudrate"), ui->cbxComUpdateBaudrate->currentText());
    settings.setValue(QStringLiteral("/Proto/ProtoHead"), ui->cbxProtoHead->currentText());
    settings.setValue(QStringLiteral("/Proto/PacketSize"), ui->cbxPacketSize->currentText());
    settings.setValue(QStringLiteral("/Proto/WindowCount"), ui->cbxWindowCount->currentText());
    settings.setValue(QStringLiteral("/Program/FileName"), ui->lineEditProgram->text());
    fontTab->saveSettings(settings);
    lineTab->saveSettings(settings);
    settings.sync();
    return settings.status() == QSettings::NoError;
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
    if (singleRun)
        singleRun->cancel();
    lineTab->cancelRun();
    // Its finished signal unlocks the window; past the bound the controller's
    // destructor closes the port under it and waits for the worker.
    const QDeadlineTimer deadline(kCloseWaitMs);
    while (operationRunning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return true;
}
