// The engine in this process, driven the way the window drives it (through
// WorkController, Cancel as a direct store into the run flag), against
// corvane-printer-sim over loopback UDP.

#include "KvE2eSupport.h"
#include "KvProgressPacer.h"
#include "KvRequestDefaults.h"
#include "WorkController.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

KvIOPortConfiguration netPort(uint16_t port)
{
    KvIOPortConfiguration record;
    std::memset(&record, 0, sizeof record);
    record.type = PortNet;
    kvSetField(record.net_ip, QByteArray("127.0.0.1"));
    record.net_port = port;
    kvSetField(record.name, QByteArray("127.0.0.1:") + QByteArray::number(port));
    return record;
}

KvProtoParameters windowDefaults()
{
    KvProtoParameters proto = {};
    proto.baudrate = 115200;
    proto.head = 0xFEFF;
    proto.pktcount = 1;
    proto.pktsize = 256;
    proto.sendtimeout = 60000;
    proto.recvtimeout = kvWindowReceiveTimeout(1, 256);
    proto.maxretry = 20;
    proto.checksum = 0;
    return proto;
}

// Runs the event loop until the worker's signal arrives, queued into this
// thread as the window receives it; false when limitMs pass first.
template <typename Signal>
bool waitForSignal(WorkObject& work, Signal signal, int limitMs = 30000)
{
    QEventLoop loop;
    QTimer::singleShot(limitMs, &loop, [&loop] { loop.exit(1); });
    QObject::connect(&work, signal, &loop, [&loop] { loop.exit(0); });
    return loop.exec() == 0;
}

}  // namespace

TEST(EngineCancel, ACancelFromTheWindowsThreadStopsAnUpdateWhichStillFinishes)
{
    kvEnsureApplication();
    kvRegisterMetaTypes();
    QTemporaryDir files;
    KvUpdateProgramParameters update;
    update.ctrl_cmd = 0x2F;
    update.data_cmd = 0x2E;
    update.filename = kvWriteFile(files.path(), "fw.bin", kvTestPattern(256 * 400, 1));
    KvE2eSim sim({"--delay", "20"});  // slow replies: the transfer is still running when cancelled
    ASSERT_TRUE(sim.isRunning());

    WorkController controller;
    QObject window;  // receives the worker's signals in this thread
    QStringList messages;
    QObject::connect(&controller.work, &WorkObject::onMessage, &window, [&](QString m) {
        messages << m;
        if (m.endsWith('%') && m != "0.00%")  // a step after the first
            controller.work.cancel();  // on this thread, while the worker receives
    });
    emit controller.doUpdateProgram(netPort(sim.udpPort()), windowDefaults(), update);
    ASSERT_TRUE(waitForSignal(controller.work, &WorkObject::onUpdateProgramFinished));
    ASSERT_TRUE(sim.stop());

    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const QString& m) { return m.endsWith('%') && m != "0.00%"; }));
    EXPECT_FALSE(messages.contains("Download Success"));
    EXPECT_FALSE(controller.work.engine().isChannelOpen());
    const QList<KvSimLogLine> frames = sim.framesReceived();
    ASSERT_FALSE(frames.isEmpty());
    EXPECT_LT(frames.size(), 400);
    for (const KvSimLogLine& frame : frames)
        EXPECT_NE(frame.para, 0xFFFFFFFFu) << "finish request sent after Cancel";
}

TEST(EngineCancel, NextOperationRunsNormallyAfterACancel)
{
    kvEnsureApplication();
    kvRegisterMetaTypes();
    KvE2eSim sim({"--id", "After Cancel"});
    ASSERT_TRUE(sim.isRunning());
    WorkController controller;
    controller.work.cancel();  // Cancel while idle changes nothing
    QObject window;
    QStringList messages;
    QObject::connect(&controller.work, &WorkObject::onMessage, &window, [&](QString m) { messages << m; });
    emit controller.doCommunicationTest(netPort(sim.udpPort()), windowDefaults());
    ASSERT_TRUE(waitForSignal(controller.work, &WorkObject::onCommunicationTestFinished));
    ASSERT_TRUE(sim.stop());
    EXPECT_EQ(messages.last(), "Find Printer After Cancel");
}

namespace {

// When each progress report left the worker thread, taken there.
class StepClock {
public:
    using Clock = std::chrono::steady_clock;

    void stamp()
    {
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(Clock::now());
    }
    std::vector<Clock::time_point> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return times;
    }

private:
    std::mutex mutex;
    std::vector<Clock::time_point> times;
};

}  // namespace

TEST(EngineProgress, ALongFastTransferShowsItsFirstAndLastStepsAndFewBetween)
{
    kvEnsureApplication();
    kvRegisterMetaTypes();
    QTemporaryDir files;
    constexpr int kWindows = 4096;  // of one 256-byte packet each
    constexpr int kImageSize = 256 * kWindows;
    constexpr int kLimitMs = 120000;
    // Within the limit the windows cannot all be a pacer's gap apart, so a
    // pacer that shows every step shows more steps than correct pacing can,
    // however slowly the run goes.
    static_assert(int64_t(kWindows) * KvProgressPacer::kMinGapMs > kLimitMs, "too few windows");
    KvUpdateProgramParameters update;
    update.ctrl_cmd = 0x2F;
    update.data_cmd = 0x2E;
    update.filename = kvWriteFile(files.path(), "fw.bin", kvTestPattern(kImageSize, 4));
    KvE2eSim sim;
    ASSERT_TRUE(sim.isRunning());

    WorkController controller;
    StepClock stepClock;
    // Connected first, so it runs right after the pacer let the step through.
    QObject::connect(&controller.work, &WorkObject::onProgress, &controller.work,
                     [&stepClock](quint32, quint32) { stepClock.stamp(); }, Qt::DirectConnection);
    QObject window;
    QStringList steps;
    QList<quint32> doneCounts;
    QObject::connect(&controller.work, &WorkObject::onMessage, &window, [&](QString m) {
        if (m.endsWith('%'))
            steps << m;
    });
    QObject::connect(&controller.work, &WorkObject::onProgress, &window,
                     [&](quint32 done, quint32) { doneCounts << done; });
    emit controller.doUpdateProgram(netPort(sim.udpPort()), windowDefaults(), update);
    ASSERT_TRUE(waitForSignal(controller.work, &WorkObject::onUpdateProgramFinished, kLimitMs));
    ASSERT_TRUE(sim.stop());

    ASSERT_GE(steps.size(), 2);
    EXPECT_EQ(steps.first(), "0.00%");
    EXPECT_EQ(steps.last(), "99.98%");  // the step before the last window
    EXPECT_LT(steps.size(), kWindows);
    // Each shown text has its byte counts beside it, and the whole comes last.
    ASSERT_EQ(doneCounts.size(), steps.size() + 1);
    EXPECT_EQ(doneCounts.last(), static_cast<quint32>(kImageSize));
    EXPECT_EQ(doneCounts.at(doneCounts.size() - 2), static_cast<quint32>(kImageSize - 256));

    // The paced steps (all but the last step and the whole after it) are a
    // gap apart on the worker's clock. A busy machine may hold the thread
    // between the pacer and the stamp, which shortens a measured gap by as
    // much; half the gap leaves room for that and still fails a pacer that
    // lets steps through closer.
    const std::vector<StepClock::Clock::time_point> times = stepClock.taken();
    ASSERT_EQ(times.size(), size_t(doneCounts.size()));
    int64_t closestUs = INT64_MAX;
    size_t closestAt = 0;
    for (size_t i = 1; i + 2 < times.size(); ++i) {
        const int64_t gapUs = std::chrono::duration_cast<std::chrono::microseconds>(times[i] - times[i - 1]).count();
        if (gapUs < closestUs) {
            closestUs = gapUs;
            closestAt = i;
        }
    }
    EXPECT_GE(closestUs, KvProgressPacer::kMinGapMs * 1000 / 2)
        << "steps " << closestAt - 1 << " and " << closestAt << " of " << times.size();
}

// The window names a network printer as typed; corvane-cli by its address.
// Both reach one printer, so both must take one lock: the lock is keyed by
// what the name resolved to, not by the text.
TEST(EngineLock, APrinterNamedByItsNameAndByItsAddressIsLockedOnce)
{
    kvEnsureApplication();
    kvRegisterMetaTypes();
    QTemporaryDir files;
    const KvUpdateProgramParameters update =
        kvUpdateRequest(kvWriteFile(files.path(), "fw.bin", kvTestPattern(256 * 400, 3)));
    KvE2eSim sim({"--delay", "20"});  // the update still runs while the other program tries
    ASSERT_TRUE(sim.isRunning());

    KvIOPortConfiguration port = netPort(sim.udpPort());
    const QByteArray byName = "localhost:" + QByteArray::number(sim.udpPort());
    kvSetField(port.net_ip, QByteArray("localhost"));
    kvSetField(port.name, byName);
    WorkController controller;
    QObject window;
    KvCliResult other;
    bool otherTried = false;
    QObject::connect(&controller.work, &WorkObject::onMessage, &window, [&](QString m) {
        if (otherTried || !m.endsWith('%') || m == "0.00%")
            return;
        otherTried = true;
        other = kvRunCli({"--net", "127.0.0.1:" + QString::number(sim.udpPort()), "test"});
        controller.work.cancel();
    });
    emit controller.doUpdateProgram(port, windowDefaults(), update);
    ASSERT_TRUE(waitForSignal(controller.work, &WorkObject::onUpdateProgramFinished, 120000));
    ASSERT_TRUE(otherTried) << "the update never got under way";
    EXPECT_EQ(other.exitCode, 1) << other.err.toStdString();
    EXPECT_TRUE(other.err.contains("is in use by another Corvane operation")) << other.err.toStdString();
}
