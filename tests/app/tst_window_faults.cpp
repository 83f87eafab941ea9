// The real window when the printer's line goes away mid-update: the
// operation ends at once (not after its 20 retries), the window unlocks,
// the status line shows no success, and the next command works once the
// printer is back. The printer sits on a pseudo-terminal reached as a USB
// printer path.

#include "SoakSim.h"
#include "WindowTestSupport.h"
#include "widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QProgressBar>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <random>

namespace {

QString status(Widget& window)
{
    return window.statusMessage();
}

double progressShown(Widget& window)
{
    static const QRegularExpression progress("^(\\d{1,3}\\.\\d\\d)%$");
    const QRegularExpressionMatch match = progress.match(status(window));
    return match.hasMatch() ? match.captured(1).toDouble() : -1;
}

class WindowPrinterHangsUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        removeWindowConfig();
        ASSERT_TRUE(work.isValid());
        std::mt19937 random(3);
        QByteArray image(192 * 1024, '\0');
        for (char& b : image)
            b = char(random() & 0xFF);
        firmware = work.filePath("firmware.bin");
        QFile file(firmware);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(image) == image.size());
    }
    void TearDown() override { removeWindowConfig(); }

    // USB printer port on the printer's line, firmware chosen.
    void pointWindowAt(const SoakSim& sim)
    {
        window = std::make_unique<Widget>();
        window->show();
        child<QRadioButton>(*window, "rbUsb")->click();
        QComboBox* usb = child<QComboBox>(*window, "cbxUsbPort");
        usb->addItem(sim.linkPath());
        usb->setCurrentIndex(usb->count() - 1);
        child<QLineEdit>(*window, "lineEditProgram")->setText(firmware);
    }

    void press(const char* button) { QTest::mouseClick(child<QPushButton>(*window, button), Qt::LeftButton); }

    QTemporaryDir work;
    QString firmware;
    std::unique_ptr<Widget> window;
};

TEST_F(WindowPrinterHangsUp, MidUpdateUnlocksAtOnceWithoutSuccessAndTheNextTestWorks)
{
    SoakSim sim(SoakSim::Link::Pty, work.path(), {"--delay", "2", "--baud", "115200"});
    ASSERT_TRUE(sim.start());
    pointWindowAt(sim);

    press("btnUpdateProgram");
    ASSERT_TRUE(isLocked(*window));
    ASSERT_TRUE(QTest::qWaitFor([this] { return progressShown(*window) >= 10; }, 60000)) << qPrintable(status(*window));
    sim.kill();
    QElapsedTimer sinceHangUp;
    sinceHangUp.start();
    // With the window's 20 attempts of 1.1 s, a window that waited for its
    // retries would stay locked for over 20 s.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !isLocked(*window); }, 30000));
    EXPECT_LT(sinceHangUp.elapsed(), 2000);
    // The status line says that it failed, where and why; the bar stays there.
    static const QRegularExpression failed(
        "^Update Failed at (\\d{1,3}\\.\\d\\d)%: the port closed: the printer hung up or the device went away$");
    const QRegularExpressionMatch match = failed.match(status(*window));
    ASSERT_TRUE(match.hasMatch()) << "the status line shows " << qPrintable(status(*window));
    EXPECT_GE(match.captured(1).toDouble(), 10);
    auto* bar = child<QProgressBar>(*window, "progressTransfer");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_NEAR(bar->value(), match.captured(1).toDouble() * 100, 1);

    ASSERT_TRUE(sim.start());
    press("btnDebugTest");
    ASSERT_TRUE(QTest::qWaitFor([this] { return !isLocked(*window); }, 30000));
    EXPECT_EQ(status(*window), "Find Printer CorvaneSim");
}

}  // namespace
