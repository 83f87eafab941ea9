// The serial and USB lists of the port panel over a fake sysfs tree: filled
// at start-up, refreshed when pressed with the mouse.

#include "QtPrinters.h"
#include "WindowTestSupport.h"
#include "posix/KvPortListing_posix.h"
#include "widget.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocumentFragment>

namespace {

QStringList itemTexts(QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

class WindowPortLists : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeWindowConfig();
        kvSetPortListingRoots(QFile::encodeName(root.filePath("sys")).constData(), "/dev");
    }
    void TearDown() override
    {
        kvSetPortListingRoots(nullptr, nullptr);
        removeWindowConfig();
    }

    void plugUsbPrinter(const QString& name) { QDir().mkpath(root.filePath("sys/class/usbmisc/" + name)); }
    void unplugUsbPrinter(const QString& name) { QDir(root.filePath("sys/class/usbmisc/" + name)).removeRecursively(); }
    void plugSerialAdapter(const QString& name)
    {
        const QString device = root.filePath("sys/devices/usb-serial/" + name);
        QDir().mkpath(device);
        QDir().mkpath(root.filePath("sys/class/tty/" + name));
        QFile::link(device, root.filePath("sys/class/tty/" + name + "/device"));
    }

    QTemporaryDir root;
};

} // namespace

TEST_F(WindowPortLists, FilledAtStartAndRefreshedByAMousePress)
{
    plugUsbPrinter("lp0");
    plugUsbPrinter("lp2");
    plugSerialAdapter("ttyUSB0");
    Widget window;
    window.show();
    auto* usb = child<QComboBox>(window, "cbxUsbPort");
    auto* com = child<QComboBox>(window, "cbxComPort");
    EXPECT_EQ(itemTexts(usb), (QStringList{"/dev/usb/lp0", "/dev/usb/lp2"}));
    EXPECT_EQ(usb->currentText(), "/dev/usb/lp0");
    EXPECT_EQ(itemTexts(com), QStringList{"ttyUSB0"});

    // A printer plugged in later shows up in the list the press opens; the
    // port chosen before stays chosen, so the next operation goes where the
    // operator said.
    usb->setCurrentIndex(1);
    plugUsbPrinter("lp1");
    QTest::mouseClick(usb, Qt::LeftButton);
    EXPECT_EQ(itemTexts(usb), (QStringList{"/dev/usb/lp0", "/dev/usb/lp1", "/dev/usb/lp2"}));
    EXPECT_EQ(usb->currentText(), "/dev/usb/lp2");
    usb->hidePopup();
    EXPECT_STREQ(portRecord(window).usb_path, "/dev/usb/lp2");

    // Opening the list from the keyboard does not refresh it.
    plugUsbPrinter("lp3");
    usb->setFocus();
    QTest::keyClick(usb, Qt::Key_Space);
    EXPECT_EQ(usb->count(), 3);
    usb->hidePopup();

    // A chosen port that went away: the first one found is current.
    unplugUsbPrinter("lp2");
    QTest::mouseClick(usb, Qt::LeftButton);
    usb->hidePopup();
    EXPECT_EQ(itemTexts(usb), (QStringList{"/dev/usb/lp0", "/dev/usb/lp1", "/dev/usb/lp3"}));
    EXPECT_EQ(usb->currentText(), "/dev/usb/lp0");

    plugSerialAdapter("ttyACM0");
    QTest::mouseClick(com, Qt::LeftButton);
    com->hidePopup();
    EXPECT_EQ(itemTexts(com), (QStringList{"ttyACM0", "ttyUSB0"}));
    child<QRadioButton>(window, "rbCom")->click();
    EXPECT_STREQ(portRecord(window).com_name, "ttyUSB0") << "a port listed before it does not take its place";
}

TEST_F(WindowPortLists, ItemsAreNamesWithTheDeviceDescriptionAsTooltip)
{
    // A serial adapter and a printer, each on a USB device that names itself.
    const auto usbDevice = [&](const QString& dir, const QByteArray& manufacturer, const QByteArray& product,
                               const QByteArray& serial) {
        QDir().mkpath(root.filePath(dir));
        writeFile(root.filePath(dir + "/idVendor"), "0403\n");
        writeFile(root.filePath(dir + "/manufacturer"), manufacturer + "\n");
        writeFile(root.filePath(dir + "/product"), product + "\n");
        if (!serial.isEmpty())
            writeFile(root.filePath(dir + "/serial"), serial + "\n");
    };
    const auto linkDevice = [&](const QString& entry, const QString& device) {
        QDir().mkpath(root.filePath(device));
        QDir().mkpath(root.filePath(entry));
        QFile::link(root.filePath(device), root.filePath(entry + "/device"));
    };
    usbDevice("sys/devices/usb1/1-1", "FTDI", "FT232R USB UART", "A600XYZ");
    linkDevice("sys/class/tty/ttyUSB0", "sys/devices/usb1/1-1/1-1:1.0/ttyUSB0");
    plugSerialAdapter("ttyUSB1");  // nothing known about its device
    usbDevice("sys/devices/usb1/1-2", "ACME", "LabelWriter", "");
    linkDevice("sys/class/usbmisc/lp0", "sys/devices/usb1/1-2/1-2:1.0");
    // A device may name itself with anything, markup too.
    usbDevice("sys/devices/usb1/1-3", "ACME", "<b>Label</b><img src=x>", "");
    linkDevice("sys/class/usbmisc/lp1", "sys/devices/usb1/1-3/1-3:1.0");

    Widget window;
    auto* com = child<QComboBox>(window, "cbxComPort");
    auto* usb = child<QComboBox>(window, "cbxUsbPort");
    EXPECT_EQ(itemTexts(com), (QStringList{"ttyUSB0", "ttyUSB1"}));
    EXPECT_EQ(com->itemData(0, Qt::ToolTipRole).toString(), "FTDI FT232R USB UART, serial A600XYZ");
    EXPECT_FALSE(com->itemData(1, Qt::ToolTipRole).isValid());
    EXPECT_EQ(itemTexts(usb), (QStringList{"/dev/usb/lp0", "/dev/usb/lp1"}));
    EXPECT_EQ(usb->itemData(0, Qt::ToolTipRole).toString(), "ACME LabelWriter");
    // What the tooltip shows of it: the device's text, not its markup at work.
    const QString marked = usb->itemData(1, Qt::ToolTipRole).toString();
    EXPECT_EQ(QTextDocumentFragment::fromHtml(marked).toPlainText(), "ACME <b>Label</b><img src=x>") << marked.toStdString();
    // The record still takes the name alone.
    child<QRadioButton>(window, "rbCom")->click();
    EXPECT_STREQ(portRecord(window).com_name, "ttyUSB0");

    // A refresh describes the ports it lists afresh.
    QTest::mouseClick(com, Qt::LeftButton);
    com->hidePopup();
    EXPECT_EQ(com->itemData(0, Qt::ToolTipRole).toString(), "FTDI FT232R USB UART, serial A600XYZ");
}

TEST_F(WindowPortLists, NoDevicesLeaveBothListsEmpty)
{
    Widget window;
    EXPECT_EQ(child<QComboBox>(window, "cbxUsbPort")->count(), 0);
    EXPECT_EQ(child<QComboBox>(window, "cbxComPort")->count(), 0);
    child<QRadioButton>(window, "rbCom")->click();
    const KvIOPortConfiguration com = portRecord(window);
    EXPECT_EQ(com.type, PortCom);
    EXPECT_EQ(com.com_name[0], 0);
}
