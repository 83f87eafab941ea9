// A line run as both fronts drive it: every target ends with its result and
// its record before the summary, however many fail at once; a cancel ends
// the run at once even while printers' names are still being looked up; and
// serial targets run no more than a bench's worth at once.

#include "KvLineRun.h"
#include "KvSimChild.h"
#include "KvTargetLock.h"
#include "KvTestData.h"
#include "KvTestQt.h"
#include "PtyPair.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kRunTimeoutMs = 120000;

// How many targets the stress cases take; CORVANE_STRESS_TARGETS sets it.
int stressTargets()
{
    const int fromEnvironment = std::atoi(qgetenv("CORVANE_STRESS_TARGETS").constData());
    return fromEnvironment > 0 ? fromEnvironment : 10000;
}

// Distinct network targets that fail at once, before any thread or packet:
// numbers that are no IPv4 address, as a mistyped targets file has them.
QList<KvTarget> invalidAddressTargets(int count)
{
    QList<KvTarget> targets;
    for (int i = 0; i < count; ++i) {
        KvTarget target;
        target.name = QStringLiteral("300.1.%1.%2").arg(i / 250).arg(i % 250 + 1);
        target.netPort = static_cast<uint16_t>(5100 + i % 7);
        targets << target;
    }
    return targets;
}

// What the fronts see of a run: every target's ends, in order, and the
// summary.
struct RunWatch {
    explicit RunWatch(KvLineRun& run) : ends(static_cast<size_t>(run.count()), 0)
    {
        QObject::connect(&run, &KvLineRun::finished, &loop, &QEventLoop::quit);
        QObject::connect(&run, &KvLineRun::targetFinished, [this](int index) {
            ++ends[static_cast<size_t>(index)];
            if (finished)
                endedAfterSummary = true;
        });
        QObject::connect(&run, &KvLineRun::attemptFinished,
                         [this](int, const KvOperationOutcome&) { ++attempts; });
        QObject::connect(&run, &KvLineRun::finished, [this](const KvLineSummary& s) {
            ++finished;
            summary = s;
        });
    }

    // Runs the event loop as a front does, until the summary or the time-out.
    bool waitForEnd(int timeoutMs = kRunTimeoutMs)
    {
        if (finished == 0) {
            QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
            loop.exec();
        }
        return finished > 0;
    }

    QEventLoop loop;
    std::vector<int> ends;
    int attempts = 0;
    int finished = 0;
    bool endedAfterSummary = false;
    KvLineSummary summary;
};

QList<QJsonObject> logRecords(const QString& path)
{
    return kvJsonLines(kvReadFile(path));
}

// A name lookup that answers only when the test lets it (or after a long
// while, so that a run that waits for it still ends). Shared with the
// lookup threads, which nobody waits for and which may outlive the test.
class HeldLookup : public std::enable_shared_from_this<HeldLookup> {
public:
    KvNameLookup function()
    {
        return [self = shared_from_this()](const std::string& name, std::string*, std::string* why) {
            std::unique_lock<std::mutex> lock(self->mutex);
            ++self->waiting;
            self->changed.notify_all();
            self->changed.wait_for(lock, std::chrono::seconds(60), [&self] { return self->released; });
            *why = name + ": the resolver gave up";
            return false;
        };
    }
    bool waitUntilWaiting(int lookups)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return waiting >= lookups; });
    }
    bool isHeld()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return !released;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int waiting = 0;
    bool released = false;
};

}  // namespace

TEST(LineRun, ManyTargetsThatFailAtOnceEachEndWithTheirResultAndRecordBeforeTheSummary)
{
    kvEnsureApplication();
    const struct {
        int targets;
        int retryFailed;
        bool withLog;
    } cases[] = {
        {stressTargets(), 0, true},
        {stressTargets(), 0, false},
        {30, 100, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.targets << " targets, " << c.retryFailed << " retries, log " << c.withLog);
        QTemporaryDir dir;
        KvLineJob job;
        job.retryFailed = c.retryFailed;
        if (c.withLog)
            job.logFile = dir.filePath("line.log");
        KvLineRun run(invalidAddressTargets(c.targets), job);
        RunWatch watch(run);
        QString error;
        ASSERT_TRUE(run.start(&error)) << error.toStdString();
        ASSERT_TRUE(watch.waitForEnd());

        EXPECT_EQ(watch.finished, 1);
        EXPECT_FALSE(watch.endedAfterSummary);
        EXPECT_EQ(watch.summary.failed, c.targets);
        EXPECT_EQ(watch.attempts, c.targets * (c.retryFailed + 1));
        for (int i = 0; i < c.targets; ++i) {
            ASSERT_EQ(watch.ends[static_cast<size_t>(i)], 1) << "target " << i;
            const KvTargetStatus& status = run.status(i);
            ASSERT_EQ(status.state, KvTargetState::Failed) << "target " << i;
            ASSERT_EQ(status.outcome.stage, KvOutcomeStage::Open) << "target " << i;
            ASSERT_TRUE(status.outcome.reason.endsWith("is not a valid IPv4 address"))
                << status.outcome.reason.toStdString();
            ASSERT_EQ(status.attempts, c.retryFailed + 1);
        }
        if (!c.withLog)
            continue;
        const QList<QJsonObject> records = logRecords(job.logFile);
        ASSERT_EQ(records.size(), c.targets * (c.retryFailed + 1));
        QSet<QString> recorded;
        for (const QJsonObject& record : records)
            recorded << record.value("target").toString();
        EXPECT_EQ(recorded.size(), c.targets);
        EXPECT_EQ(records.last().value("attempt").toInt(), c.retryFailed + 1);
    }
}

TEST(LineRun, ACancelEndsTheRunWhileNamesAreStillBeingLookedUp)
{
    kvEnsureApplication();
    KvSimChild printer(kvSimUdpArgs());
    ASSERT_TRUE(printer.isListening());
    QTemporaryDir dir;
    KvLineJob job;
    job.logFile = dir.filePath("line.log");
    QList<KvTarget> targets;
    const QString names[] = {"slowname-a", "slowname-b", "127.0.0.1"};
    for (const QString& name : names) {
        KvTarget target;
        target.name = name;
        target.netPort = name.startsWith("slow") ? 5100 : printer.udpPort();
        targets << target;
    }
    const auto lookup = std::make_shared<HeldLookup>();
    KvLineRun run(targets, job);
    run.setNameLookup(lookup->function());
    RunWatch watch(run);
    QString error;
    ASSERT_TRUE(run.start(&error)) << error.toStdString();
    ASSERT_TRUE(lookup->waitUntilWaiting(2));

    run.cancel();
    const bool ended = watch.waitForEnd(30000);
    const bool stillHeld = lookup->isHeld();
    lookup->release();
    ASSERT_TRUE(ended);
    EXPECT_TRUE(stillHeld) << "the run waited for the resolver";
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(run.status(i).state, KvTargetState::Cancelled) << i;
        EXPECT_EQ(run.status(i).outcome.stage, KvOutcomeStage::Open) << i;
    }
    EXPECT_TRUE(run.status(2).isFinal());
    const QList<QJsonObject> records = logRecords(job.logFile);
    ASSERT_EQ(records.size(), 3);
    int cancelledLookups = 0;
    for (const QJsonObject& record : records)
        cancelledLookups += record.value("target").toString().startsWith("slow")
                            && record.value("result").toString() == "cancelled";
    EXPECT_EQ(cancelledLookups, 2);
}

TEST(LineRun, SerialTargetsRunAtMostSixtyFourAtOnceByDefault)
{
    kvEnsureApplication();
    constexpr int kTargets = 70;
    // Printers that never answer: each attempt takes its time-outs.
    std::vector<std::unique_ptr<PtyPair>> lines;
    QList<KvTarget> targets;
    for (int i = 0; i < kTargets; ++i) {
        lines.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(lines.back()->isValid());
        KvTarget target;
        target.kind = KvTargetKind::Com;
        target.name = QString::fromStdString(lines.back()->slavePath());
        targets << target;
    }
    KvLineJob job;
    job.protocol.retries = 1;
    job.protocol.replyTimeoutMs = 1500;
    KvLineRun run(targets, job);
    int busy = 0;
    int mostBusy = 0;
    std::vector<bool> wasBusy(kTargets, false);
    QObject::connect(&run, &KvLineRun::targetChanged, [&](int index) {
        const KvTargetState state = run.status(index).state;
        const bool nowBusy = state == KvTargetState::Identifying || state == KvTargetState::Running;
        busy += int(nowBusy) - int(wasBusy[static_cast<size_t>(index)]);
        wasBusy[static_cast<size_t>(index)] = nowBusy;
        mostBusy = std::max(mostBusy, busy);
    });
    RunWatch watch(run);
    QString error;
    ASSERT_TRUE(run.start(&error)) << error.toStdString();
    ASSERT_TRUE(watch.waitForEnd());
    EXPECT_EQ(mostBusy, 64);
    EXPECT_EQ(watch.summary.failed, kTargets);
}

// Line mode asks each printer who it is before it writes to it. Between the
// answer and the write nobody else may reach the printer: both run in one
// session under one lock, so when the row turns to Running another program
// still finds the printer taken.
TEST(LineRun, TheIdentificationAndTheUpdateHoldThePrinterAsOneSession)
{
    kvEnsureApplication();
    KvSimChild printer(kvSimUdpArgs());
    ASSERT_TRUE(printer.isListening());
    QTemporaryDir dir;
    KvLineJob job;
    job.operation = KvOperation::Update;
    job.update = kvUpdateRequest(kvWriteFile(dir.path(), "fw.bin", kvTestPattern(64 * 1024, 5)));
    KvTarget target;
    target.name = QStringLiteral("127.0.0.1");
    target.netPort = printer.udpPort();
    KvLineRun run({target}, job);
    std::vector<KvTargetLock::State> lockWhenRunning;
    QObject::connect(&run, &KvLineRun::targetChanged, [&](int index) {
        if (run.status(index).state != KvTargetState::Running || !lockWhenRunning.empty())
            return;
        const KvTargetLock other = KvTargetLock::forNetPrinter("127.0.0.1", printer.udpPort());
        lockWhenRunning.push_back(other.state());
    });
    RunWatch watch(run);
    QString error;
    ASSERT_TRUE(run.start(&error)) << error.toStdString();
    ASSERT_TRUE(watch.waitForEnd());
    EXPECT_EQ(run.status(0).state, KvTargetState::Succeeded) << run.status(0).outcome.reason.toStdString();
    EXPECT_FALSE(run.status(0).printer.isEmpty());
    ASSERT_EQ(lockWhenRunning.size(), 1u);
    EXPECT_EQ(lockWhenRunning.front(), KvTargetLock::State::HeldByAnother);
}
