#pragma once
// The main window: the form's wiring between its panels (the port panel,
// the Font tab, the status line, the Line tab), the protocol box, the Test,
// Program and Read controls and Cancel. Each of its operations is a KvLineRun
// of the one printer the port panel names, as its Line tab's are of many.

#include "KvFontList.h"
#include "KvLineRun.h"
#include "KvPackage.h"
#include "KvLineTab.h"
#include "KvOperationLog.h"
#include "KvRecords.h"
#include "KvRequestDefaults.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>

class KvFontTab;
class KvPortPanel;
class KvStatusLine;
class QCloseEvent;

QT_BEGIN_NAMESPACE
namespace Ui { class Widget; }
QT_END_NAMESPACE

class Widget : public QWidget, private KvLineForm {
    Q_OBJECT
public:
    explicit Widget(QWidget* parent = nullptr);
    ~Widget() override;

    // The status line's whole text; the label shows it elided to its width.
    QString statusMessage() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void enumComPort();
    void enumUsbPort();
    void on_btnSearchNetPrinter_clicked();
    void stopDiscovery();
    void onNetDiscoverThreadFinished();
    void netPrinterDiscovered(QString local_ip, QString discovered_mac, QString discovered_ip,
                              QString discovered_name);
    void loadConfig();
    // False when the settings file could not be written.
    bool saveConfig();
    void onMessage(QString msg);
    void disableUI();
    void enableUI();
    void on_btnCancel_clicked();
    KvIOPortConfiguration getPortPara();
    KvProtoParameters getProtoPara();
    void onCommunicationOperateFinished();
    void on_btnDebugTest_clicked();
    void on_btnDebugBoot_clicked();
    void on_btnDebugRead_clicked();
    void on_btnSelectProgram_clicked();
    void on_btnUpdateProgram_clicked();
    void on_btnSelectPackage_clicked();
    void on_btnApplyPackage_clicked();
    void sortFontList(QList<KvDownloadFontParameters>& kvDownloadParaList);
    void setFontListToTableWidget(QList<KvDownloadFontParameters> kvDownloadParaList);
    QList<KvDownloadFontParameters> getFontListFromTableWidget();
    void on_btnFontAdd_clicked();
    void on_btnFontDelete_clicked();
    void on_btnFontMoveUP_clicked();
    void on_btnFontMoveDown_clicked();
    void on_btnDownloadFont_clicked();

private:
    void setUpChoiceLists();
    // The panels that take over the form's widgets.
    void createPanels();
    // The Line tab beside the three operation tabs, fed from the panels.
    void createLineTab();
    // While a line run goes, nothing may start another operation; the Line
    // tab's table stays in view.
    void lockForLineRun();
    void unlockAfterLineRun();
    // What every line run takes from the form: protocol, serial start rate,
    // the operation log.
    KvLineJob lineJobBase() const override;
    QString programFile() const override;
    KvProtocolChoices protocolChoices() const;
    // Runs the job on the printer the port panel names, as a run of one;
    // when the form names none, the status line says why and nothing runs.
    void startSingleRun(KvLineJob job);
    void connectSingleRun();
    void connectDiscovery();
    // The end of an operation as the operator sees it, and its record in the
    // operation log.
    void showOutcome(const KvOperationOutcome& outcome);
    // Stop at boot waits for the printer to restart: says what to do.
    void askForPowerCycle();
    // Asked when the window closes while an operation runs; true when the
    // operator chose to cancel it (it has then been cancelled and waited for).
    bool confirmCloseDuringOperation();
    // Saves the settings; when that fails the first time, says so and where
    // on the status line and answers false: the window stays open once.
    bool settingsSavedOrAlreadySaid();
    bool writeSettings(const QString& path);
    // The data a read brought, shown or saved once the run has ended.
    void deliverReadData();
    void showReadData(const KvReadFlashParameters& kvReadPara, const QByteArray& received);
    void saveReadData(const QByteArray& received);

    Ui::Widget* ui;
    // The operation the Test, Boot, Read, Program and Font buttons started
    // last; kept until the next, as its end is reported from inside it.
    std::unique_ptr<KvLineRun> singleRun;
    KvReadFlashParameters readRequest = {};
    QByteArray readData;
    bool readArrived = false;
    // The package the Program tab shows, read and checked when chosen; null
    // before one is chosen or after one was refused.
    std::shared_ptr<const KvPackage> programPackage;

    // The last confirmed read request, offered again by the next Read.
    int32_t lastReadCmd = kvReadCommand;
    uint32_t lastReadPara = 0;
    uint32_t lastReadLen = 0x100;
    bool operationRunning = false;
    bool unsavedSettingsSaid = false;
    KvOperationLog operationLog;
    KvStatusLine* statusLine = nullptr;
    KvPortPanel* portPanel = nullptr;
    KvFontTab* fontTab = nullptr;
    KvLineTab* lineTab = nullptr;
};
