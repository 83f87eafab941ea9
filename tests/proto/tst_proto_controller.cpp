// The worker-thread bridge: requests queued to the worker in order, reports
// queued back, and a controller destroyed mid-wait that does not sit out
// the printer's time-outs.

#include "ScriptedPrinter.h"
#include "WorkController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QCoreApplication& application()
{
    // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these
    // are static like the application itself.
    static int argc = 1;
    static char name[] = "tst_proto_controller";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

KvIOPortConfiguration portTo(const ScriptedPrinter& printer)
{
    KvIOPortConfiguration port{};
    port.type = PortNet;
    kvSetField(port.net_ip, QByteArray("127.0.0.1"));
    port.net_port = printer.port();
    kvSetField(port.name, QString::asprintf("127.0.0.1:%d", port.net_port));
    return port;
}

// Only the receive time-out varies. At 60000 ms a single time-out is already longer than the 30
// second limits the tests set, so a test that passes shows the wait was cut short.
KvProtoParameters protocol(uint32_t recvtimeout)
{
    KvProtoParameters proto{};
    proto.head = 0xFEFF;
    proto.pktcount = 1;
    proto.pktsize = 256;
    proto.sendtimeout = 60000;
    proto.recvtimeout = recvtimeout;
    proto.maxretry = 20;
    return proto;
}

}  // namespace

class Bridge : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        application();
        // Qt can queue a signal's arguments to another thread only if it knows their types, so the
        // record types are registered before a controller exists.
        kvRegisterMetaTypes();
    }

    // Receives the worker's reports on this (the GUI) thread, as the window does.
    void listen(WorkController& controller)
    {
        WorkObject* work = &controller.work;
        // The receiver belongs to the test's thread, so a report emitted on the worker is queued
        // and runs inside waitUntil's event loop. That also lets the fixture's fields go without a
        // lock.
        QObject::connect(work, &WorkObject::onMessage, &receiver, [this](QString m) {
            EXPECT_EQ(QThread::currentThread(), receiver.thread());
            messages << m;
        });
        QObject::connect(work, &WorkObject::onCommunicationTestFinished, &receiver, [this] {
            ++testsFinished;
            loop.quit();
        });
        QObject::connect(work, &WorkObject::onReadFlashFinished, &receiver,
                         [this](bool result, KvReadFlashParameters para, QByteArray data) {
                             readResult = result;
                             readPara = para;
                             readData = data;
                             ++readsFinished;
                             loop.quit();
                         });
    }

    // Runs the event loop until done() holds or ms pass.
    bool waitUntil(const std::function<bool()>& done, int ms = 30000)
    {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(ms);
        // Any finished report quits the loop, not just the awaited one, so done() is asked again
        // after each exec. Once the single-shot timer has fired it is no longer active, which ends
        // the waiting.
        while (!done() && limit.isActive())
            loop.exec();
        return done();
    }

    QObject receiver;
    QEventLoop loop;
    QStringList messages;
    int testsFinished = 0;
    int readsFinished = 0;
    bool readResult = false;
    KvReadFlashParameters readPara{};
    QByteArray readData;
};

TEST_F(Bridge, RequestsRunOnTheWorkerInArrivalOrder)
{
    ScriptedPrinter printer([](const PrinterFrame& f, ScriptedPrinter& p) {
        p.reply(f.cmd, f.para, "CorvaneSim");
    });
    WorkController controller;
    listen(controller);
    const KvIOPortConfiguration port = portTo(printer);
    emit controller.doCommunicationTest(port, protocol(1100));
    // Emitted without waiting for the test before it. The wait below ends on the read alone, so
    // the finished test and the message order show that the first request ran first.
    emit controller.doReadFlash(port, protocol(1100), KvReadFlashParameters{0x2C, 0x10, 3});
    ASSERT_TRUE(waitUntil([&] { return readsFinished == 1; }));
    EXPECT_EQ(testsFinished, 1);

    const QString name = port.name;
    const QStringList opening{"Opening Port ... " + name, "Open Port Success " + name};
    EXPECT_EQ(messages.mid(0, 4), (opening + QStringList{"Communicating...", "Find Printer CorvaneSim"}));
    // The second opening pair shows that the read opened the port again for itself.
    EXPECT_EQ(messages.mid(4, 2), opening);
    // The printer answers 10 bytes; the read keeps the 3 it asked for.
    EXPECT_TRUE(readResult);
    EXPECT_EQ(readPara.para, 0x10u);
    EXPECT_EQ(readData, "Cor");
}

TEST_F(Bridge, CancelEndsAWaitingOperationWhichStillFinishes)
{
    ScriptedPrinter silent;
    WorkController controller;
    listen(controller);
    emit controller.doCommunicationTest(portTo(silent), protocol(60000));
    // Once a frame has arrived the operation is under way, so the cancel cannot come before it
    // starts.
    ASSERT_TRUE(silent.waitForFrames(1));
    // Called directly from this thread: a queued request would sit behind the very operation it
    // should end.
    controller.work.cancel();
    ASSERT_TRUE(waitUntil([&] { return testsFinished == 1; }));
    EXPECT_EQ(messages.mid(2), (QStringList{"Communicating...", "Communication Failed"}));
    EXPECT_EQ(silent.frames().size(), 1u);
}

TEST_F(Bridge, DestroyingTheControllerDoesNotWaitForTimeOuts)
{
    // Declared before the controller, so the printer still exists while the controller is
    // destroyed.
    ScriptedPrinter silent;
    auto controller = std::make_unique<WorkController>();
    emit controller->doCommunicationTest(portTo(silent), protocol(60000));
    ASSERT_TRUE(silent.waitForFrames(1));
    const qint64 start = QDateTime::currentMSecsSinceEpoch();
    controller.reset();
    EXPECT_LT(QDateTime::currentMSecsSinceEpoch() - start, 30000) << "the worker sat out its wait";
}
