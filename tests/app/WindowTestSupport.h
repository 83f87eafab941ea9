#pragma once
// Helpers for driving the real main window: its children by object name, its
// record builders, the modal dialogs it opens and its settings file.

#include "KvTestData.h"
#include "KvRecords.h"
#include "NetDiscoverThread.h"
#include "paradialog.h"
#include "widget.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFont>
#include <QByteArray>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QList>
#include <QGroupBox>
#include <QTabWidget>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>

// The application's font at `points` while it lives: 9 points is a
// desktop's, which the 600-pixel form is made for (the offscreen platform's
// own is 12 points).
class AppFont {
public:
    explicit AppFont(int points) : saved(QApplication::font()) { QApplication::setFont(QFont(saved.family(), points)); }
    ~AppFont() { QApplication::setFont(saved); }
    AppFont(const AppFont&) = delete;
    AppFont& operator=(const AppFont&) = delete;

private:
    QFont saved;
};

template <typename T>
T* child(Widget& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("no child %s", name);
    return found;
}

// True while an operation holds the window: the port, protocol and tabs
// are disabled.
inline bool isLocked(Widget& window)
{
    return !child<QGroupBox>(window, "groupBoxPort")->isEnabled() || !child<QGroupBox>(window, "groupBoxProto")->isEnabled()
        || !child<QTabWidget>(window, "tabWidget")->isEnabled();
}

inline void click(Widget& window, const char* button)
{
    QTest::mouseClick(child<QPushButton>(window, button), Qt::LeftButton);
}

// Presses a button that starts an operation and waits up to timeoutMs for
// its end. False when the window did not lock or stayed locked.
inline bool runOperation(Widget& window, const char* button, int timeoutMs)
{
    click(window, button);
    if (!isLocked(window))
        return false;
    return QTest::qWaitFor([&window] { return !isLocked(window); }, timeoutMs);
}

// Chooses the network port and types the printer's address and UDP port.
inline void useNetwork(Widget& window, const QString& address, const QString& port)
{
    child<QRadioButton>(window, "rbNet")->click();
    child<QComboBox>(window, "cbxNetAddress")->setEditText(address);
    child<QLineEdit>(window, "lineEditNetPort")->setText(port);
}

// Types into the address box as the operator does, key by key over what it
// held, and ends with Enter: Qt then activates a list entry of that text.
inline void typeAddress(Widget& window, const QString& text)
{
    QLineEdit* edit = child<QComboBox>(window, "cbxNetAddress")->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
}

// Opens the address list and clicks the entry `text`, as the operator picks
// a printer the search found. False when there is no such entry or the
// click did not choose it.
inline bool chooseAddress(Widget& window, const QString& text)
{
    auto* box = child<QComboBox>(window, "cbxNetAddress");
    const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0)
        return false;
    box->showPopup();
    QAbstractItemView* list = box->view();
    if (!QTest::qWaitFor([list] { return list->isVisible(); }, 10000))
        return false;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(box->model()->index(index, 0)).center());
    return QTest::qWaitFor([list] { return !list->isVisible(); }, 10000) && box->currentText() == text;
}

// The window's search thread once the start-up search has ended, so that
// what a test reports through it is not cleared by that search; nullptr
// when the search did not end.
inline NetDiscoverThread* searchWhenIdle(Widget& window)
{
    auto* search = child<QPushButton>(window, "btnSearchNetPrinter");
    if (!QTest::qWaitFor([search] { return search->isEnabled(); }, 10000))
        return nullptr;
    return window.findChild<NetDiscoverThread*>("netDiscoverThread");
}

inline KvIOPortConfiguration portRecord(Widget& window)
{
    KvIOPortConfiguration port{};
    QMetaObject::invokeMethod(&window, "getPortPara", Qt::DirectConnection,
                              Q_RETURN_ARG(KvIOPortConfiguration, port));
    return port;
}

inline KvProtoParameters protoRecord(Widget& window)
{
    KvProtoParameters proto{};
    QMetaObject::invokeMethod(&window, "getProtoPara", Qt::DirectConnection,
                              Q_RETURN_ARG(KvProtoParameters, proto));
    return proto;
}

inline void setFontList(Widget& window, const QList<KvDownloadFontParameters>& list)
{
    QMetaObject::invokeMethod(&window, "setFontListToTableWidget", Qt::DirectConnection,
                              Q_ARG(QList<KvDownloadFontParameters>, list));
}

inline KvDownloadFontParameters fontEntry(uint16_t cmd, uint32_t para, const QString& filename)
{
    KvDownloadFontParameters entry;
    entry.cmd = cmd;
    entry.para = para;
    entry.filename = filename;
    return entry;
}

// The settings file the window under test uses: beside the test executable.
inline QString windowConfigPath()
{
    return QCoreApplication::applicationDirPath() + "/" + QCoreApplication::applicationName() + ".ini";
}

// The same file in the user's configuration directory, the fallback.
inline QString userConfigPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/"
        + QCoreApplication::applicationName() + ".ini";
}

inline void removeWindowConfig()
{
    QFile::remove(windowConfigPath());
    QDir(windowConfigPath()).removeRecursively(); // left by a test that blocked the name
    QFile::remove(userConfigPath());
    QDir(userConfigPath()).removeRecursively();
}

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Acts on the modal dialogs the window opens, in the order expected: each
// action runs inside the dialog's own event loop, as an operator would.
class DialogDriver : public QObject {
public:
    DialogDriver() { qApp->installEventFilter(this); }
    ~DialogDriver() override { qApp->removeEventFilter(this); }

    template <typename T>
    void expect(std::function<void(T*)> action)
    {
        pending.append([this, action](QObject* shown) {
            T* dialog = qobject_cast<T*>(shown);
            if (!dialog)
                return false;
            QPointer<T> guarded(dialog);
            QTimer::singleShot(0, this, [this, guarded, action] {
                if (!guarded)
                    return;
                action(guarded);
                closeIfStillOpen(guarded);
            });
            return true;
        });
    }

    // Every expected dialog was shown, and each was closed by its action.
    bool allShown() const { return pending.isEmpty() && stuck.isEmpty(); }
    const QStringList& stuckDialogs() const { return stuck; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && !pending.isEmpty() && pending.first()(watched))
            pending.removeFirst();
        return false;
    }

private:
    // An action that did not close its modal dialog would leave the window's
    // call waiting in the dialog's event loop for good: note it and reject
    // the dialog, so the test fails instead of hanging.
    void closeIfStillOpen(QDialog* dialog)
    {
        if (!dialog->isVisible())
            return;
        stuck << QString::fromLatin1(dialog->metaObject()->className());
        qWarning("dialog %s still open after its action", dialog->metaObject()->className());
        dialog->reject();
    }

    QList<std::function<bool(QObject*)>> pending;
    QStringList stuck;
};

// Fills the Read dialog and confirms it.
inline void answerRead(DialogDriver& driver, const QString& cmd, const QString& para, const QString& len)
{
    driver.expect<ParaDialog>([=](ParaDialog* dialog) {
        dialog->findChild<QLineEdit*>("lineEditCmd")->setText(cmd);
        dialog->findChild<QLineEdit*>("lineEditPara")->setText(para);
        dialog->findChild<QLineEdit*>("lineEditLen")->setText(len);
        QTest::mouseClick(dialog->findChild<QPushButton*>("pushButtonOk"), Qt::LeftButton);
    });
}

// Chooses files in a file dialog the way an operator types them into its
// file name box. (selectFile() leaves that box alone while it has the focus,
// and whether it has it yet depends on how soon the dialog was activated; an
// accept() with the box still empty keeps the dialog open.)
inline void chooseFiles(QFileDialog* dialog, const QStringList& paths)
{
    auto* nameBox = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (paths.size() == 1) {
        nameBox->setText(QFileInfo(paths.first()).absoluteFilePath());
    } else {
        dialog->setDirectory(QFileInfo(paths.first()).absolutePath());
        QStringList quoted;
        for (const QString& path : paths)
            quoted << '"' + QFileInfo(path).fileName() + '"';
        nameBox->setText(quoted.join(' '));
    }
    QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection); // as Open or Save does
}

// The image frames a simulator's --log shows received: an update's data.
inline int imageFramesReceived(const QString& simLog)
{
    return readFile(simLog).count("recv 0x002E");
}

// Chooses `manifest` in the file dialog a package button opens.
inline void answerPackage(DialogDriver& driver, const QString& manifest)
{
    driver.expect<QFileDialog>([manifest](QFileDialog* dialog) { chooseFiles(dialog, {manifest}); });
}

inline QString sha256Hex(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A firmware package as a packager writes one by hand: the files and the
// manifest beside them, every SHA-256 computed here, not by the code under
// test.
struct TestPackage {
    QString name = "LP-420 firmware";
    QString version = "V2.2.0";
    QStringList models{"LP-420"};
    QByteArray image;  // image.bin; empty: none
    QByteArray font;   // GB2312.bin at 0x1A0000; empty: none
    QString versionAtLeast;
    QString notes;
};

// Writes the package into dir; returns its manifest's path.
inline QString writeTestPackage(const QString& dir, const TestPackage& package)
{
    QDir().mkpath(dir);
    QJsonObject manifest{{"format", "corvane-package-1"},
                         {"name", package.name},
                         {"version", package.version},
                         {"models", QJsonArray::fromStringList(package.models)}};
    if (!package.image.isEmpty()) {
        writeFile(dir + "/image.bin", package.image);
        manifest["image"] = QJsonObject{{"file", "image.bin"}, {"sha256", sha256Hex(package.image)}};
    }
    if (!package.font.isEmpty()) {
        writeFile(dir + "/GB2312.bin", package.font);
        manifest["fonts"] = QJsonArray{
            QJsonObject{{"file", "GB2312.bin"}, {"address", "0x1A0000"}, {"sha256", sha256Hex(package.font)}}};
    }
    if (!package.versionAtLeast.isEmpty())
        manifest["requires"] = QJsonObject{{"version_at_least", package.versionAtLeast}};
    if (!package.notes.isEmpty())
        manifest["notes"] = package.notes;
    const QString path = dir + "/package.json";
    writeFile(path, QJsonDocument(manifest).toJson());
    return path;
}
