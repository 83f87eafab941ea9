#pragma once
// The window's port panel: which kind of port the next operation uses, the
// serial and USB lists, the network address box with the list the search
// fills, and the port record built from them. It takes over the form's own
// widgets and owns the network search.

#include "KvLineTabSources.h"
#include "KvTarget.h"
#include "KvRecords.h"
#include "NetDiscoverThread.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QComboBox;
class QEvent;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSettings;

// The form's widgets the panel runs.
struct KvPortPanelWidgets {
    QRadioButton* com = nullptr;
    QRadioButton* net = nullptr;
    QRadioButton* usb = nullptr;
    QComboBox* comPort = nullptr;
    QComboBox* comStartBaudrate = nullptr;
    QComboBox* netAddress = nullptr;
    QLineEdit* netPort = nullptr;
    QPushButton* search = nullptr;
    QComboBox* usbPort = nullptr;
};

class KvPortPanel : public QObject, public KvFoundPrinterSource {
    Q_OBJECT

public:
    KvPortPanel(const KvPortPanelWidgets& widgets, QObject* parent);
    // A panel destroyed while its search runs must not leave the thread
    // running: destroying a running QThread aborts the program.
    ~KvPortPanel() override;

    // The chosen kind of port, as the protocol record names it.
    KvPortType portType() const;
    // The serial start rate the form shows.
    int startBaud() const;

    // The printer the form names, named as typed; false with the reason when
    // the form cannot name one. A text that does not fit its record field
    // refuses the target instead of being cut.
    bool currentTarget(KvTarget* target, QString* refusal) const;
    // That target's port record; all zero (no channel) when it is refused.
    KvIOPortConfiguration portRecord() const;
    // Each address the last search heard, once, at the form's port.
    QList<KvTarget> foundPrinterTargets() const override;

    // Lists the ports plugged in now, keeping the operator's choice.
    void refreshComPorts();
    void refreshUsbPorts();

    // The network search; its signals reach the window through the thread.
    NetDiscoverThread& search();
    void startSearch();
    void stopSearch();
    void searchFinished();
    void printerFound(const QString& address, const QString& name);

    // The kind, the serial start rate and the ports used last.
    void loadSettings(const QSettings& settings);
    void saveSettings(QSettings& settings) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connectAddressBox();
    // The operator typed into the address box, or activated an entry of its
    // list (which Qt also does for a typed text that matches an entry).
    void netAddressTypedIn(const QString& text);
    void netAddressActivated(int index);
    // The box shows an entry the operator chose from the search's list.
    bool netAddressChosenFromList() const;
    // A printer name the operator chose from the last search's list becomes
    // the address the search heard for it; a name heard from two addresses
    // is refused, naming both.
    bool resolveSearchedName(const KvTarget& target, QString* address, QString* refusal) const;
    bool netPortFromForm(uint16_t* port, QString* refusal) const;
    bool targetFitsItsRecord(const KvTarget& target, const QString& control, QString* refusal) const;
    void loadPortChoices(const QSettings& settings);
    void savePortChoices(QSettings& settings) const;

    KvPortPanelWidgets widgets;
    NetDiscoverThread netDiscoverThread;
    // The address box's text as the operator last typed it (null once they
    // have chosen an entry since), and the entry they chose (null once they
    // have typed since).
    QString netAddressTyped;
    QString netAddressChosen;
    // The addresses the running or last search heard, in order.
    QStringList foundAddresses;
};
