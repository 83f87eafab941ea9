// The main window of the Windows build, run under wine beside the package's
// DLLs (tests/wine starts it): the start-up form, Test, Read, Update and the
// font download through the window's own buttons against the Windows build
// of corvane-printer-sim over loopback UDP, with the files in a folder whose
// name has spaces and a non-ASCII letter, and the settings file beside the
// program. On the windows platform it also shows the window and keeps a
// picture of the screen in CORVANE_ARTIFACT_DIR.

#include "KvHexDump.h"
#include "KvSimProcessBanner.h"
#include "KvTestData.h"
#include "WindowTestSupport.h"
#include "paradialog.h"
#include "widget.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>

#include <memory>

#include <windows.h>

namespace {

constexpr int kOperationTimeoutMs = 60000;

// corvane-printer-sim.exe from the package, on a free loopback port.
class WindowsSim {
public:
    explicit WindowsSim(const QStringList& args)
    {
        process.start(QCoreApplication::applicationDirPath() + "/corvane-printer-sim.exe",
                      QStringList{"--udp", "127.0.0.1:0"} + args);
        port = kvSimBannerPort(kvWaitForSimBanner(process, 30000).toStdString());
    }
    ~WindowsSim()
    {
        process.kill();
        process.waitForFinished(10000);
    }
    uint16_t port = 0;

private:
    QProcess process;
};

class WineWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeWindowConfig();
        // As an operator's files would lie: C:\Users\Zoë\Firmware Files\固件\...
        files = QDir(work.path()).filePath(QString::fromUtf8("Users/Zo\xc3\xab/Firmware Files/\xe5\x9b\xba\xe4\xbb\xb6"));
        ASSERT_TRUE(QDir().mkpath(files));
        memory = kvTestPattern(64 * 1024, 7);
        writeFile(work.filePath("memory-in.bin"), memory);
    }
    void TearDown() override
    {
        window.reset();
        removeWindowConfig();
    }

    void startPrinter()
    {
        sim = std::make_unique<WindowsSim>(QStringList{"--memory", QDir::toNativeSeparators(work.filePath("memory-in.bin")),
                                                       "--dump-dir", QDir::toNativeSeparators(work.filePath("dump"))});
        ASSERT_NE(sim->port, 0) << "corvane-printer-sim.exe gave no listening banner";
    }

    void openWindow()
    {
        window = std::make_unique<Widget>();
        window->show();
        useNetwork(*window, "127.0.0.1", QString::number(sim->port));
    }

    bool runOperation(const char* button) { return ::runOperation(*window, button, kOperationTimeoutMs); }

    QString status() const { return window->statusMessage(); }
    QByteArray printerFile(const QString& name) const { return readFile(work.filePath("dump/" + name)); }
    QString inFiles(const QString& name) const { return QDir(files).filePath(name); }

    QTemporaryDir work;
    QString files;
    QByteArray memory;
    std::unique_ptr<WindowsSim> sim;
    std::unique_ptr<Widget> window;
    DialogDriver driver;
};

}  // namespace

TEST_F(WineWindow, StartUpFormAndSettingsBesideTheProgram)
{
    ASSERT_NO_FATAL_FAILURE(startPrinter());
    window = std::make_unique<Widget>();
    EXPECT_EQ(window->windowTitle(), "Corvane");
    EXPECT_EQ(window->size(), QSize(600, 600));
    window->show();
    EXPECT_TRUE(child<QRadioButton>(*window, "rbUsb")->isChecked());
    EXPECT_EQ(child<QLineEdit>(*window, "lineEditNetPort")->text(), "5100");
    EXPECT_FALSE(isLocked(*window));

    openWindow();
    const QString font = QDir::toNativeSeparators(inFiles("(1000)first font.bin"));
    setFontList(*window, {fontEntry(0x2D, 0x1000, font)});
    window->close();
    window.reset();

    const QString config = windowConfigPath();
    EXPECT_EQ(QFileInfo(config).absolutePath(), QCoreApplication::applicationDirPath());
    ASSERT_TRUE(QFileInfo::exists(config)) << config.toStdString();
    EXPECT_FALSE(QFileInfo::exists(userConfigPath()));

    window = std::make_unique<Widget>();
    EXPECT_TRUE(child<QRadioButton>(*window, "rbNet")->isChecked());
    EXPECT_EQ(child<QLineEdit>(*window, "lineEditNetPort")->text(), QString::number(sim->port));
    auto* table = child<QTableWidget>(*window, "tableWidgetFont");
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(QDir::fromNativeSeparators(table->item(0, 2)->text()), QDir::fromNativeSeparators(font));
}

TEST_F(WineWindow, TestReadUpdateAndFontsReachThePrinter)
{
    ASSERT_NO_FATAL_FAILURE(startPrinter());
    openWindow();

    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_EQ(status(), "Find Printer CorvaneSim");

    answerRead(driver, "0x2C", "0x123", "0x40");
    ASSERT_TRUE(runOperation("btnDebugRead"));
    EXPECT_TRUE(driver.allShown());
    EXPECT_TRUE(status().startsWith("Read Success Used Time")) << status().toStdString();
    EXPECT_EQ(child<QTextEdit>(*window, "editHRContent")->toPlainText(),
              formatHexDump(0x123, memory.mid(0x123, 0x40), 0x40));

    const QByteArray firmware = kvTestPattern(3000, 99);
    writeFile(inFiles("firmware 1.bin"), firmware);
    child<QLineEdit>(*window, "lineEditProgram")->setText(QDir::toNativeSeparators(inFiles("firmware 1.bin")));
    ASSERT_TRUE(runOperation("btnUpdateProgram"));
    EXPECT_TRUE(status().startsWith("Update Success Used Time")) << status().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return printerFile("firmware-1.bin") == firmware; }, 10000));

    const QByteArray first = kvTestPattern(300, 5);
    const QByteArray second = kvTestPattern(700, 3);
    writeFile(inFiles("(1000)first font.bin"), first);
    writeFile(inFiles("(2000)second.bin"), second);
    setFontList(*window, {fontEntry(0x2D, 0x1000, QDir::toNativeSeparators(inFiles("(1000)first font.bin"))),
                          fontEntry(0x2D, 0x2000, QDir::toNativeSeparators(inFiles("(2000)second.bin")))});
    ASSERT_TRUE(runOperation("btnDownloadFont"));
    EXPECT_TRUE(status().startsWith("All File Download Success Used Time")) << status().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QByteArray image = printerFile("memory.bin");
            return image.mid(0x1000, 300) == first && image.mid(0x2000, 700) == second;
        },
        10000));
}

// Only on the windows platform (under Xvfb): the window as the system draws
// it, not only as Qt renders it offscreen.
TEST_F(WineWindow, ShowsOnTheWindowsDesktop)
{
    if (QGuiApplication::platformName() != "windows")
        GTEST_SKIP() << "platform " << QGuiApplication::platformName().toStdString() << ", not windows";
    ASSERT_NO_FATAL_FAILURE(startPrinter());
    openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get(), 30000));
    // The form's 600 x 600, as Windows shows it with its own 9-point font.
    EXPECT_EQ(window->size(), QSize(600, 600))
        << "font " << window->font().toString().toStdString() << ", at least "
        << window->minimumSizeHint().width() << " x " << window->minimumSizeHint().height();
    // The title bar's and the taskbar's icon, as the system holds it.
    const HWND handle = reinterpret_cast<HWND>(window->winId());
    EXPECT_NE(SendMessageW(handle, WM_GETICON, ICON_SMALL, 0), 0) << "no small icon in the title bar";
    EXPECT_NE(SendMessageW(handle, WM_GETICON, ICON_BIG, 0), 0) << "no large icon for the taskbar";
    ASSERT_TRUE(runOperation("btnDebugTest"));
    EXPECT_EQ(status(), "Find Printer CorvaneSim");

    // What the screen shows there, once the window's repaint after the
    // operation has reached it: two grabs alike, with a drawn window in them.
    QImage shot;
    const auto screenShowsTheSettledWindow = [&] {
        const QImage previous = shot;
        shot = window->screen()
                   ->grabWindow(0, window->x(), window->y(), window->frameGeometry().width(),
                                window->frameGeometry().height())
                   .toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4)
                colours.insert(shot.pixel(x, y));
        return colours.size() > 8 && shot == previous;
    };
    EXPECT_TRUE(QTest::qWaitFor(screenShowsTheSettledWindow, 10000)) << "the screen shows no drawn window";
    const QString artifacts = qEnvironmentVariable("CORVANE_ARTIFACT_DIR");
    if (!artifacts.isEmpty()) {
        EXPECT_TRUE(shot.save(QDir(artifacts).filePath("corvane-windows.png")));
    }
}
