#include "KvPortPanel.h"

#include "KvPortLists.h"
#include "KvRequestDefaults.h"
#include "KvWindowTexts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>

#include <cstring>

namespace {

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

// Appends `text` to `box` unless it is blank or already listed.
void addUniqueItem(QComboBox* box, const QString& text)
{
    if (text.trimmed().isEmpty())
        return;
    if (box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) >= 0)
        return;
    box->addItem(text);
}

// Each listed port's description as its tooltip; the items stay names.
void describePorts(QComboBox* box, QString (*describe)(const QString&))
{
    for (int i = 0; i < box->count(); ++i) {
        const QString description = describe(box->itemText(i));
        if (!description.isEmpty())
            box->setItemData(i, kvPlainTooltip(description), Qt::ToolTipRole);
    }
}

// Keep the operator's choice when the port is still there: a refresh must
// not quietly move the next operation to another port.
void relist(QComboBox* box, const QStringList& ports, QString (*describe)(const QString&))
{
    const QString chosen = box->currentText();
    box->clear();
    box->addItems(ports);
    describePorts(box, describe);
    selectListed(box, chosen);
}

}  // namespace

KvPortPanel::KvPortPanel(const KvPortPanelWidgets& widgets_, QObject* parent) : QObject(parent), widgets(widgets_)
{
    // Any host may answer a search: the list keeps no more entries than the
    // search keeps names.
    widgets.netAddress->setMaxCount(int(KvPrinterNames::kMaxNames));
    widgets.comPort->installEventFilter(this);
    widgets.usbPort->installEventFilter(this);
    // A child of the panel, so that what the search heard can be looked at
    // from the window (the member goes first; the panel never deletes it).
    netDiscoverThread.setParent(this);
    netDiscoverThread.setObjectName(QStringLiteral("netDiscoverThread"));
    connectAddressBox();
}

KvPortPanel::~KvPortPanel()
{
    stopSearch();
}

KvPortType KvPortPanel::portType() const
{
    return widgets.net->isChecked() ? PortNet : widgets.com->isChecked() ? PortCom : PortUsb;
}

int KvPortPanel::startBaud() const
{
    return widgets.comStartBaudrate->currentText().toInt(nullptr, 10);
}

// ---- Port lists --------------------------------------------------------------

void KvPortPanel::refreshComPorts()
{
    relist(widgets.comPort, kvComPortNames(), kvComPortDescription);
}

void KvPortPanel::refreshUsbPorts()
{
    relist(widgets.usbPort, kvUsbPortPaths(), kvUsbPortDescription);
}

bool KvPortPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Refresh a port list as it is opened with the mouse, so a device plugged
    // in a moment ago is offered.
    if (event->type() == QEvent::MouseButtonPress) {
        if (watched == widgets.comPort)
            refreshComPorts();
        else if (watched == widgets.usbPort)
            refreshUsbPorts();
    }
    return QObject::eventFilter(watched, event);
}

// ---- Network search ------------------------------------------------------------

NetDiscoverThread& KvPortPanel::search()
{
    return netDiscoverThread;
}

void KvPortPanel::startSearch()
{
    if (netDiscoverThread.isRunning())
        return;
    // The list makes room for this search's printers; the address in the box
    // is the operator's and stays.
    const QString typed = widgets.netAddress->currentText();
    widgets.netAddress->clear();
    foundAddresses.clear();
    widgets.netAddress->setEditText(typed);
    widgets.search->setEnabled(false);
    netDiscoverThread.stopFlag = 0;
    netDiscoverThread.start(QThread::InheritPriority);
}

void KvPortPanel::stopSearch()
{
    netDiscoverThread.stopFlag = 1;
    netDiscoverThread.wait();
}

void KvPortPanel::searchFinished()
{
    widgets.search->setEnabled(true);
}

void KvPortPanel::printerFound(const QString& address, const QString& name)
{
    // A found printer is preselected only into an empty box: an address the
    // operator typed is never replaced by an answer.
    const QString typed = widgets.netAddress->currentText();
    if (!address.isEmpty() && !foundAddresses.contains(address)
        && foundAddresses.size() < int(KvPrinterNames::kMaxNames))
        foundAddresses << address;
    addUniqueItem(widgets.netAddress, address);
    addUniqueItem(widgets.netAddress, name);
    if (!typed.isEmpty())
        widgets.netAddress->setEditText(typed);
}

QList<KvTarget> KvPortPanel::foundPrinterTargets() const
{
    const uint port = widgets.netPort->text().toUInt(nullptr, 10);
    return kvTargetsFromSearch(foundAddresses, port >= 1 && port <= 0xFFFF ? uint16_t(port) : kvDefaultPrinterPort);
}

// ---- Address box ---------------------------------------------------------------

// Any host may answer a search, and in any name: only a name the operator
// chose from the list goes to the address that the search heard. A name
// typed into the box, even one that the list holds, goes to the engine as
// typed and is resolved by the system.
void KvPortPanel::connectAddressBox()
{
    QComboBox* box = widgets.netAddress;
    // A completion would turn a name being typed into an entry of the list.
    box->setCompleter(nullptr);
    connect(box->lineEdit(), &QLineEdit::textEdited, this, &KvPortPanel::netAddressTypedIn);
    connect(box, QOverload<int>::of(&QComboBox::activated), this, &KvPortPanel::netAddressActivated);
}

void KvPortPanel::netAddressTypedIn(const QString& text)
{
    netAddressTyped = text;
    netAddressChosen = QString();
}

void KvPortPanel::netAddressActivated(int index)
{
    const QString entry = widgets.netAddress->itemText(index);
    // Enter, or leaving the box, after typing activates the entry that
    // matches the typed text: the operator still typed it.
    if (!netAddressTyped.isNull() && entry == netAddressTyped)
        return;
    netAddressTyped = QString();
    netAddressChosen = entry;
}

bool KvPortPanel::netAddressChosenFromList() const
{
    return !netAddressChosen.isNull() && widgets.netAddress->currentText() == netAddressChosen;
}

// ---- Port record ---------------------------------------------------------------

bool KvPortPanel::currentTarget(KvTarget* target, QString* refusal) const
{
    refusal->clear();
    *target = KvTarget();
    target->namedAsTyped = true;
    QString control;
    if (widgets.com->isChecked()) {
        target->kind = KvTargetKind::Com;
        target->name = widgets.comPort->currentText();
        control = tr("COM port name");
    } else if (widgets.net->isChecked()) {
        target->kind = KvTargetKind::Net;
        target->name = widgets.netAddress->currentText();
        control = tr("network address");
        if (!netPortFromForm(&target->netPort, refusal))
            return false;
        // The address is the one the search heard for a name chosen from its
        // list, else the name as typed.
        if (netAddressChosenFromList() && !resolveSearchedName(*target, &target->heardAddress, refusal))
            return false;
    } else if (widgets.usb->isChecked()) {
        target->kind = KvTargetKind::Usb;
        target->name = widgets.usbPort->currentText();
        control = tr("USB device path");
    } else {
        return false;
    }
    return targetFitsItsRecord(*target, control, refusal);
}

bool KvPortPanel::netPortFromForm(uint16_t* port, QString* refusal) const
{
    // A text that is no number is port 0, which no printer answers on, as it
    // always was; a number beyond a port's range is refused rather than cut.
    const QString text = widgets.netPort->text();
    bool isNumber = false;
    const qlonglong number = text.trimmed().toLongLong(&isNumber, 10);
    if (!isNumber) {
        *port = 0;
        return true;
    }
    if (number >= 0 && number <= 0xFFFF) {
        *port = static_cast<uint16_t>(number);
        return true;
    }
    *refusal = tr("Port Refused: network port %1 is not from 0 to 65535").arg(text);
    return false;
}

bool KvPortPanel::targetFitsItsRecord(const KvTarget& target, const QString& control, QString* refusal) const
{
    KvIOPortConfiguration record;
    QString why;
    KvPortFieldRefusal field;
    if (kvTargetPortRecord(target, startBaud(), &record, &why, &field))
        return true;
    // Looked up in the window's context, as it always was.
    const char* refused = "Port Refused: %1 too long for field %2 (%3 bytes, at most %4)";
    *refusal = QCoreApplication::translate("Widget", refused)
                   .arg(control, field.field)
                   .arg(field.bytes)
                   .arg(field.most);
    return false;
}

KvIOPortConfiguration KvPortPanel::portRecord() const
{
    KvIOPortConfiguration record;
    std::memset(&record, 0, sizeof record);
    KvTarget target;
    QString refusal;
    QString why;
    if (currentTarget(&target, &refusal))
        kvTargetPortRecord(target, startBaud(), &record, &why);
    return record;
}

bool KvPortPanel::resolveSearchedName(const KvTarget& target, QString* address, QString* refusal) const
{
    std::string dotted;
    std::string why;
    switch (netDiscoverThread.printerNames().lookUp(target.name.toLocal8Bit().toStdString(), &dotted, &why)) {
    case KvPrinterNames::Lookup::Found:
        *address = QString::fromStdString(dotted);
        return true;
    case KvPrinterNames::Lookup::Ambiguous:
        *refusal = tr("Open Port Failed %1: %2").arg(target.label(), QString::fromStdString(why));
        return false;
    case KvPrinterNames::Lookup::Unknown:
        break;
    }
    address->clear();
    return true;
}

// ---- Settings ------------------------------------------------------------------

void KvPortPanel::loadSettings(const QSettings& settings)
{
    // Com, Net, Usb in this order: the last true flag wins.
    if (settings.value(QStringLiteral("/Port/Com/isChecked")).toBool())
        widgets.com->setChecked(true);
    if (settings.value(QStringLiteral("/Port/Net/isChecked")).toBool())
        widgets.net->setChecked(true);
    if (settings.value(QStringLiteral("/Port/Usb/isChecked")).toBool())
        widgets.usb->setChecked(true);
    widgets.comStartBaudrate->setCurrentText(
        settings.value(QStringLiteral("/Port/Com/StartBaudrate"), 9600).toString());
    loadPortChoices(settings);
}

void KvPortPanel::saveSettings(QSettings& settings) const
{
    settings.setValue(QStringLiteral("/Port/Com/isChecked"), widgets.com->isChecked());
    settings.setValue(QStringLiteral("/Port/Net/isChecked"), widgets.net->isChecked());
    settings.setValue(QStringLiteral("/Port/Usb/isChecked"), widgets.usb->isChecked());
    settings.setValue(QStringLiteral("/Port/Com/StartBaudrate"), widgets.comStartBaudrate->currentText());
    savePortChoices(settings);
}

// The address, serial port and USB device the operator used last. A port
// that is not plugged in now is not offered; while no port of its kind is
// listed, its stored name stays for the day it is back.
void KvPortPanel::loadPortChoices(const QSettings& settings)
{
    if (settings.contains(netAddressKey()))
        widgets.netAddress->setEditText(settings.value(netAddressKey()).toString());
    if (settings.contains(netPortKey()))
        widgets.netPort->setText(settings.value(netPortKey()).toString());
    selectListed(widgets.comPort, settings.value(comPortKey()).toString());
    selectListed(widgets.usbPort, settings.value(usbPortKey()).toString());
}

void KvPortPanel::savePortChoices(QSettings& settings) const
{
    settings.setValue(netAddressKey(), widgets.netAddress->currentText());
    settings.setValue(netPortKey(), widgets.netPort->text());
    if (!widgets.comPort->currentText().isEmpty())
        settings.setValue(comPortKey(), widgets.comPort->currentText());
    if (!widgets.usbPort->currentText().isEmpty())
        settings.setValue(usbPortKey(), widgets.usbPort->currentText());
}
