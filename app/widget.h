#pragma once
// The main window: port and protocol panel, the operation tabs, Cancel and
// the status line. It talks to the printer only through WorkController, and
// its Line tab to many printers through a KvLineRun.

#include "KvFontList.h"
#include "KvLineRun.h"
#include "KvOperationLog.h"
#include "KvRecords.h"
#include "KvRequestDefaults.h"
#include "NetDiscoverThread.h"
#include "WorkController.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

class KvLineTab;
class QCloseEvent;
class QComboBox;
class QEvent;
class QSettings;

QT_BEGIN_NAMESPACE
namespace Ui { class Widget; }
QT_END_NAMESPACE

// Appends `text` to `box` unless it is blank or already listed.
void addUniqueItem(QComboBox* box, const QString& text);

class Widget : public QWidget {
    Q_OBJECT
public:
    explicit Widget(QWidget* parent = nullptr);
    ~Widget() override;

    // The status line's whole text; the label shows it elided to its width.
    QString statusMessage() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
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
    void onReadFlashFinished(bool result, KvReadFlashParameters kvReadPara, QByteArray received);
    void on_btnSelectProgram_clicked();
    void on_btnUpdateProgram_clicked();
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
    // The Line tab beside the three operation tabs, fed from this form.
    void createLineTab();
    // While a line run goes, nothing may start another operation; the Line
    // tab's table stays in view.
    void lockForLineRun();
    void unlockAfterLineRun();
    // What every line run takes from the form: protocol, serial start rate,
    // the operation log.
    KvLineJob lineJobBase() const;
    // Each address the last search heard, once, at the form's port.
    QList<KvLineTarget> foundPrinterTargets() const;
    KvProtocolChoices protocolChoices() const;
    void connectWorker();
    void connectProgress();
    // The bar under the status line follows the transfer that runs and is
    // hidden while none does.
    void showProgress(quint32 done, quint32 total);
    void hideProgress();
    // The end of an operation as the operator sees it: a line saying why it
    // did not succeed (or what went wrong beside a success), and the bar.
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
    // Each listed port's description as its tooltip; the items stay names.
    void describePorts(QComboBox* box, QString (*describe)(const QString&));
    void connectDiscovery();
    void connectAddressBox();
    // The operator typed into the address box, or activated an entry of its
    // list (which Qt also does for a typed text that matches an entry).
    void netAddressTypedIn(const QString& text);
    void netAddressActivated(int index);
    // The box shows an entry the operator chose from the search's list.
    bool netAddressChosenFromList() const;

    // The port record, or an empty reason. A text that does not fit its field
    // refuses the record (type 0) instead of being cut.
    KvIOPortConfiguration buildPortPara(QString* refusal);
    // A printer name the operator chose from the last search's list becomes
    // the address the search heard for it; a name heard from two addresses
    // is refused, naming both.
    bool resolveSearchedName(const QByteArray& typed, const QByteArray& shown, QByteArray* address,
                             QString* refusal) const;
    // Both records for a request, protocol first; false (and a status line
    // that says why) when the port record is refused.
    bool buildRequestRecords(KvProtoParameters& proto, KvIOPortConfiguration& port);

    // Reads the font table; false with the reason when a row's Cmd or Para
    // cell is not a hexadecimal number of its range. Without `refusal` such
    // rows are left out, never read as 0.
    bool readFontTable(QList<KvDownloadFontParameters>& list, QString* refusal);
    // The table's cells as typed, and the table rebuilt from such rows.
    QList<KvFontRow> fontRows() const;
    // Why the download refuses `row`, shown as row number `shownRow`.
    QString fontRowRefusal(int shownRow, const KvFontRow& row) const;
    void setFontRows(const QList<KvFontRow>& rows);
    void loadFontRows(const QSettings& settings);
    void loadPortChoices(const QSettings& settings);
    void savePortChoices(QSettings& settings) const;
    void showStatusText();
    // Marks the status line as a failure's (a word and a colour), or not.
    void showVerdict(bool failed);
    void showOutcomeLines(const KvOperationOutcome& outcome);
    void saveFontRows(QSettings& settings) const;

    void showReadData(const KvReadFlashParameters& kvReadPara, const QByteArray& received);
    void saveReadData(const QByteArray& received);

    Ui::Widget* ui;
    NetDiscoverThread netDiscoverThread;
    WorkController workController;

    // The last confirmed read request, offered again by the next Read.
    int32_t lastReadCmd = kvReadCommand;
    uint32_t lastReadPara = 0;
    uint32_t lastReadLen = 0x100;
    bool operationRunning = false;
    QString statusText;
    // The address box's text as the operator last typed it (null once they
    // have chosen an entry since), and the entry they chose (null once they
    // have typed since).
    QString netAddressTyped;
    QString netAddressChosen;
    bool unsavedSettingsSaid = false;
    KvOperationLog operationLog;
    KvLineTab* lineTab = nullptr;
    // The addresses the running or last search heard, in order.
    QStringList foundAddresses;
};
