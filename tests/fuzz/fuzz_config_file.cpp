// The window's configuration file as anything a disk may hold: the real
// main window loads it (Widget::loadConfig), then saves and loads its own
// file again. Checks: loading never crashes or hangs, the font table stays
// bounded, a font row is downloaded only when both its cells show numbers,
// exactly one port kind is chosen, and a saved file loads back to the same
// window (the second load changes nothing that the first one showed or
// would download).
//
// The window starts a network search when it is built: run this only in a
// private network namespace (ctest label "isolated").
#include "KvFontList.h"
#include "widget.h"

#include "QtLeakSuppressions.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

// No printer takes more font files than the window accepts from a file.
constexpr int kMostFontRows = 4096;

Widget* window = nullptr;
int loads = 0;

void quietMessages(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type == QtFatalMsg)
        std::abort();
}

template <typename T>
T* child(const char* name)
{
    T* found = window->findChild<T*>(QString::fromLatin1(name));
    if (!found)
        std::abort();
    return found;
}

// The rows the Font tab would download.
QList<KvDownloadFontParameters> downloadList()
{
    QList<KvDownloadFontParameters> list;
    if (!QMetaObject::invokeMethod(window, "getFontListFromTableWidget", Qt::DirectConnection,
                                   Q_RETURN_ARG(QList<KvDownloadFontParameters>, list)))
        std::abort();
    return list;
}

// Everything loadConfig() feeds, as the operator would see it, and what a
// download would send.
QStringList shownState()
{
    QStringList state;
    for (const char* radio : {"rbCom", "rbNet", "rbUsb"})
        state << QString::number(child<QRadioButton>(radio)->isChecked());
    for (const char* box : {"cbxComStartBaudrate", "cbxComUpdateBaudrate", "cbxProtoHead", "cbxPacketSize",
                            "cbxWindowCount"})
        state << child<QComboBox>(box)->currentText();
    state << child<QLineEdit>("lineEditProgram")->text();
    const QTableWidget* table = child<QTableWidget>("tableWidgetFont");
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < table->columnCount(); ++column)
            state << (table->item(row, column) ? table->item(row, column)->text() : QStringLiteral("<none>"));
    for (const KvDownloadFontParameters& entry : downloadList())
        state << QStringLiteral("download %1 %2 %3").arg(entry.cmd).arg(entry.para).arg(entry.filename);
    return state;
}

// True when `row` shows `entry`: both numbers in their cells' own
// hexadecimal form, and its file.
bool showsEntry(const QTableWidget* table, int row, const KvDownloadFontParameters& entry)
{
    return table->item(row, 0)->text() == kvFontCmdText(entry.cmd)
        && table->item(row, 1)->text() == kvFontParaText(entry.para)
        && table->item(row, 2)->text() == entry.filename;
}

void checkShownState()
{
    int chosen = 0;
    for (const char* radio : {"rbCom", "rbNet", "rbUsb"})
        chosen += child<QRadioButton>(radio)->isChecked() ? 1 : 0;
    if (chosen != 1)
        std::abort();
    const QTableWidget* table = child<QTableWidget>("tableWidgetFont");
    if (table->rowCount() > kMostFontRows || table->columnCount() != 3)
        std::abort();
    for (int row = 0; row < table->rowCount(); ++row)
        if (!table->item(row, 0) || !table->item(row, 1) || !table->item(row, 2))
            std::abort();
    // Whatever the file held, a row is downloaded only when both its cells
    // show numbers, in their own form: anything shown as text ("abc" too,
    // which a hexadecimal reading would take) is refused, never sent as a
    // number the operator cannot see. The download keeps the table's order.
    int row = 0;
    for (const KvDownloadFontParameters& entry : downloadList()) {
        while (row < table->rowCount() && !showsEntry(table, row, entry))
            ++row;
        if (row == table->rowCount())
            std::abort();
        ++row;
    }
}

// A fresh file name for every input: the settings cache keys on the path
// and the file's time stamp, which two quick writes may share.
QString useFreshConfigFile()
{
    QCoreApplication::setApplicationName(QStringLiteral("fuzz-config-%1").arg(++loads));
    return QCoreApplication::applicationDirPath() + "/" + QCoreApplication::applicationName() + ".ini";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QTemporaryDir userConfig;
    qputenv("XDG_CONFIG_HOME", userConfig.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", userConfig.path().toLocal8Bit());  // the operation log
    qInstallMessageHandler(quietMessages);
    new QApplication(*argc, *argv);  // for the whole run
    window = new Widget;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString path = useFreshConfigFile();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    QMetaObject::invokeMethod(window, "loadConfig", Qt::DirectConnection);
    checkShownState();
    const QStringList loaded = shownState();

    QMetaObject::invokeMethod(window, "saveConfig", Qt::DirectConnection);
    QMetaObject::invokeMethod(window, "loadConfig", Qt::DirectConnection);
    if (shownState() != loaded)
        std::abort();  // the window's own file does not load back to what it showed
    QFile::remove(path);
    return 0;
}
