// Every operation over UDP and a serial line ends with exactly one outcome,
// before its finished signal, and that outcome says what happened: success,
// no printer, a printer that falls silent mid-transfer, a line that hangs
// up, a Cancel. The faults are set off on the worker thread at a fixed point
// of the operation (its first progress past 10 %, or its first message of
// the exchange), so every case hits the stage it names.

#include "KvChannelFactory.h"
#include "KvComIO.h"
#include "SoakEngine.h"
#include "SoakSim.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <random>
#include <sys/types.h>

namespace {

// Upper bound on the wait for one operation. It only stops a hung engine from blocking the run;
// the retries given to soakProto run out far sooner.
constexpr int kLimitMs = 60000;

// caseName uses these values as indexes into its own name table, so a change in the order or
// number here needs the same change there.
enum class Situation { Success, NoPrinter, Silent, HangUp, Cancel };

// One row of the table: what to run, what goes wrong, and the outcome expected. The expected stage
// also decides whether the test wants to have seen the port open and whether it checks the byte
// counts.
struct OutcomeCase {
    const char* operation;  // test, boot, read, update, fonts
    SoakSim::Link link;
    Situation situation;
    KvOutcomeResult result;
    KvOutcomeStage stage;
    const char* reason;  // the outcome's reason, exactly
};

// The 3 is the retry count that the test hands to soakProto; change one and the other must follow.
const char* const kNoReply = "no valid reply after 3 attempts";
const char* const kHungUp = "the port closed: the printer hung up or the device went away";

// Builds names such as "readUdpSilent" or "testSerialNoPrinter". GoogleTest accepts only letters,
// digits and underscores here and wants each name once, so two rows with the same operation, link
// and situation would clash.
QString caseName(const OutcomeCase& c)
{
    static const char* const situations[] = {"Success", "NoPrinter", "Silent", "HangUp", "Cancel"};
    return QString::fromLatin1(c.operation) + (c.link == SoakSim::Link::Udp ? "Udp" : "Serial")
        + situations[int(c.situation)];
}

// Tells apart the operations whose fault is timed by byte progress from "test" and "boot", whose
// fault is timed by a message.
bool isTransfer(const QString& operation)
{
    return operation == "read" || operation == "update" || operation == "fonts";
}

// Runs one table row per fixture. printerOptions and portFor set up the faults that exist before
// the operation begins, armFault those that strike during it. The engine is declared after the
// directory and so is destroyed before it, while the files it reads still exist.
class Outcomes : public ::testing::TestWithParam<OutcomeCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        image = work.filePath("image.bin");
        memory = work.filePath("memory.bin");
        QFile imageFile(image);
        QFile memoryFile(memory);
        // Both files are closed, and so written out, when the QFile objects go at the end of
        // SetUp, before a printer or the engine opens them by path.
        ASSERT_TRUE(imageFile.open(QIODevice::WriteOnly) && imageFile.write(kvTestPattern(64 * 1024, 1)) == 64 * 1024);
        ASSERT_TRUE(memoryFile.open(QIODevice::WriteOnly) && memoryFile.write(kvTestPattern(64 * 1024, 2)) == 64 * 1024);
    }

    QStringList printerOptions(const OutcomeCase& c) const
    {
        QStringList options{"--memory", memory, "--baud", "115200", "--delay", "1"};
        // Has to agree with the last argument the test gives soakProto, which is also true for the
        // serial line only; otherwise the two ends would disagree on the packet format.
        if (c.link == SoakSim::Link::Pty)
            options << "--checksum";
        // Boot succeeds once the printer answers, so the long window is given only where success
        // is expected. The Cancel and hang-up rows need the operation to be still sending when
        // their fault comes.
        if (QString(c.operation) == "boot" && c.situation == Situation::Success)
            options << "--boot-window" << "60000";
        if (QString(c.operation) == "test" && c.situation != Situation::Success)
            options << "--silent";  // the identification never comes
        return options;
    }

    KvIOPortConfiguration portFor(const OutcomeCase& c, SoakSim& sim) const
    {
        if (c.link == SoakSim::Link::Udp)
            return soakUdpPort(sim.udpPort());
        // The simulator still runs on its own line in this case, but the engine is pointed at a
        // path that does not exist, so the operation fails while opening. Over UDP an absent
        // printer does not stop the port from opening, and the failure shows up later, in the
        // exchange.
        if (c.situation == Situation::NoPrinter)
            return soakComPort(work.filePath("no-such-line"), 115200);
        return soakComPort(sim.linkPath(), 115200);
    }

    // Sets off the case's fault on the worker thread, once, at its point.
    void armFault(const OutcomeCase& c, qint64 printerPid)
    {
        // Nothing strikes during these two: an absent printer is arranged beforehand, through
        // portFor or by stopping the simulator.
        if (c.situation == Situation::Success || c.situation == Situation::NoPrinter)
            return;
        WorkObject* worker = &engine.work();
        const Situation situation = c.situation;
        // Runs on the worker thread, so it carries the process id by value instead of asking the
        // SoakSim, whose QProcess belongs to the test thread.
        const auto fire = [this, worker, situation, printerPid] {
            // The signals can be emitted many times after the trigger point; exchange returns
            // false to the first caller only, so the fault is set off once.
            if (fired.exchange(true))
                return;
            if (situation == Situation::Cancel)
                worker->cancel();
            else
                ::kill(static_cast<pid_t>(printerPid), situation == Situation::Silent ? SIGSTOP : SIGKILL);
        };
        if (isTransfer(c.operation)) {
            // With a total of 65536, done = 6400 gives 64000 and is too early, while 6656 gives
            // 66560 and fires. The product is taken in 64 bits because a 32-bit one would wrap for
            // large counts, and the zero check keeps a report of 0 out of 0 from firing. The
            // direct connection runs the lambda inside the emit, with the operation held at that
            // point; a queued one would wait until the worker returned to its event loop.
            QObject::connect(worker, &WorkObject::onProgress, worker, [fire](quint32 done, quint32 total) {
                if (done != 0 && quint64(done) * 10 >= total)
                    fire();
            }, Qt::DirectConnection);
        } else {
            // "Communicating..." belongs to the communication test and "Sending a..." to boot. The
            // match is on the exact text, so rewording either message would leave the fault unset
            // and the case would end differently.
            QObject::connect(worker, &WorkObject::onMessage, worker, [fire](const QString& message) {
                if (message == "Communicating..." || message == "Sending a...")
                    fire();
            }, Qt::DirectConnection);
        }
    }

    QTemporaryDir work;
    QString image;
    QString memory;
    SoakEngine engine;
    // Never reset: each row gets a new fixture, and with it a new flag.
    std::atomic<bool> fired{false};
};

// Order matters here: the port configuration is taken from a running printer, the fault is armed
// before the operation is queued, and the checks start only after finish() has returned.
TEST_P(Outcomes, EndsWithExactlyOneOutcomeThatSaysWhatHappened)
{
    const OutcomeCase c = GetParam();
    SoakSim sim(c.link, work.path(), printerOptions(c));
    ASSERT_TRUE(sim.start());
    const KvIOPortConfiguration port = portFor(c, sim);
    if (c.link == SoakSim::Link::Udp && c.situation == Situation::NoPrinter) {
        ASSERT_TRUE(sim.stop());  // nothing listens on that port any more
    }
    // A stopped printer has process id 0, and kill() with 0 would signal the test's own process
    // group. armFault returns for NoPrinter before it uses the id.
    armFault(c, sim.pid());

    // The read covers the whole 64 KiB memory file, the same size as the image, so the 10 % point
    // falls well before the end in every transfer.
    engine.start(c.operation, port, soakProto(1, 256, 300, 3, c.link == SoakSim::Link::Pty), image,
                 {0x2C, 0, 64 * 1024});
    const SoakOutcome ended = engine.finish(kLimitMs);
    // Only the Silent rows leave the printer stopped. SIGCONT has no effect on a process that is
    // already running.
    sim.thaw();

    ASSERT_TRUE(ended.finished);
    // Fatal on purpose, since first() below must not be called on an empty list.
    ASSERT_EQ(ended.outcomes.size(), 1);
    EXPECT_TRUE(ended.outcomeBeforeFinished);
    const KvOperationOutcome& outcome = ended.outcomes.first();
    EXPECT_EQ(kvOperationName(outcome.operation), QString(c.operation));
    EXPECT_EQ(outcome.result, c.result) << qPrintable(kvOutcomeResultName(outcome.result)) << ": "
                                        << qPrintable(outcome.reason);
    EXPECT_EQ(outcome.stage, c.stage) << qPrintable(kvOutcomeStageName(outcome.stage));
    EXPECT_EQ(outcome.reason, QString(c.reason));
    EXPECT_TRUE(outcome.warnings.isEmpty()) << qPrintable(outcome.warnings.join("; "));
    // Opened and closed again before the end, unless it failed to open.
    const bool opens = c.stage != KvOutcomeStage::Open;
    // Both flags are expected to be false when the open failed, so portClosedAtFinish stands for a
    // close that followed an open, not merely for a port that is shut.
    EXPECT_EQ(ended.portSeenOpen, opens);
    EXPECT_EQ(ended.portClosedAtFinish, opens);

    // A transfer that ended early says where: past the 10 % that set it off.
    if (c.stage == KvOutcomeStage::Transfer) {
        // The total is known even when no byte went through, as for a read or fonts with no
        // printer on the UDP port. There the 10 % check is skipped, because no progress triggered
        // the failure.
        EXPECT_NE(outcome.total, 0u);
        if (c.situation != Situation::NoPrinter) {
            EXPECT_GE(quint64(outcome.done) * 10, outcome.total);
        }
        EXPECT_LT(outcome.done, outcome.total);
    }
    // The specified success texts appear exactly when it succeeded.
    const bool successText = ended.anyStartsWith("Find Printer ") || ended.contains("Stoped at boot")
        || ended.anyStartsWith("Read Success Used Time") || ended.anyStartsWith("Update Success")
        || ended.anyStartsWith("All File Download Success");
    // Compared as equal rather than implied, so a success text beside a failure fails the test
    // just as a success without its text does.
    EXPECT_EQ(successText, c.result == KvOutcomeResult::Succeeded);
    EXPECT_EQ(ended.readResult, c.result == KvOutcomeResult::Succeeded && QString(c.operation) == "read");
}

using R = KvOutcomeResult;
using S = KvOutcomeStage;
constexpr SoakSim::Link Udp = SoakSim::Link::Udp;
constexpr SoakSim::Link Pty = SoakSim::Link::Pty;

// Boot has no "no printer" or "silent" case over UDP and no "silent" case
// on the line: it sends its "a" bytes until the printer answers or the
// operator cancels, as specified.
const OutcomeCase kCases[] = {
    {"test", Udp, Situation::Success, R::Succeeded, S::None, ""},
    {"test", Udp, Situation::NoPrinter, R::Failed, S::Exchange, kNoReply},
    {"test", Udp, Situation::Silent, R::Failed, S::Exchange, kNoReply},
    {"test", Udp, Situation::Cancel, R::Cancelled, S::Exchange, "cancelled"},
    {"test", Pty, Situation::Success, R::Succeeded, S::None, ""},
    {"test", Pty, Situation::NoPrinter, R::Failed, S::Open, "no such device"},
    {"test", Pty, Situation::Silent, R::Failed, S::Exchange, kNoReply},
    {"test", Pty, Situation::HangUp, R::Failed, S::Exchange, kHungUp},
    {"test", Pty, Situation::Cancel, R::Cancelled, S::Exchange, "cancelled"},
    {"boot", Udp, Situation::Success, R::Succeeded, S::None, ""},
    {"boot", Udp, Situation::Cancel, R::Cancelled, S::Exchange, "cancelled"},
    {"boot", Pty, Situation::Success, R::Succeeded, S::None, ""},
    {"boot", Pty, Situation::NoPrinter, R::Failed, S::Open, "no such device"},
    {"boot", Pty, Situation::HangUp, R::Failed, S::Exchange, kHungUp},
    {"boot", Pty, Situation::Cancel, R::Cancelled, S::Exchange, "cancelled"},
    {"read", Udp, Situation::Success, R::Succeeded, S::None, ""},
    {"read", Udp, Situation::NoPrinter, R::Failed, S::Transfer, kNoReply},
    {"read", Udp, Situation::Silent, R::Failed, S::Transfer, kNoReply},
    {"read", Udp, Situation::Cancel, R::Cancelled, S::Transfer, "cancelled"},
    {"read", Pty, Situation::Success, R::Succeeded, S::None, ""},
    {"read", Pty, Situation::NoPrinter, R::Failed, S::Open, "no such device"},
    {"read", Pty, Situation::Silent, R::Failed, S::Transfer, kNoReply},
    {"read", Pty, Situation::HangUp, R::Failed, S::Transfer, kHungUp},
    {"read", Pty, Situation::Cancel, R::Cancelled, S::Transfer, "cancelled"},
    {"update", Udp, Situation::Success, R::Succeeded, S::None, ""},
    {"update", Udp, Situation::NoPrinter, R::Failed, S::Start, kNoReply},
    {"update", Udp, Situation::Silent, R::Failed, S::Transfer, kNoReply},
    {"update", Udp, Situation::Cancel, R::Cancelled, S::Transfer, "cancelled"},
    {"update", Pty, Situation::Success, R::Succeeded, S::None, ""},
    {"update", Pty, Situation::NoPrinter, R::Failed, S::Open, "no such device"},
    {"update", Pty, Situation::Silent, R::Failed, S::Transfer, kNoReply},
    {"update", Pty, Situation::HangUp, R::Failed, S::Transfer, kHungUp},
    {"update", Pty, Situation::Cancel, R::Cancelled, S::Transfer, "cancelled"},
    {"fonts", Udp, Situation::Success, R::Succeeded, S::None, ""},
    {"fonts", Udp, Situation::NoPrinter, R::Failed, S::Transfer, kNoReply},
    {"fonts", Udp, Situation::Silent, R::Failed, S::Transfer, kNoReply},
    {"fonts", Udp, Situation::Cancel, R::Cancelled, S::Transfer, "cancelled"},
    {"fonts", Pty, Situation::Success, R::Succeeded, S::None, ""},
    {"fonts", Pty, Situation::NoPrinter, R::Failed, S::Open, "no such device"},
    {"fonts", Pty, Situation::Silent, R::Failed, S::Transfer, kNoReply},
    {"fonts", Pty, Situation::HangUp, R::Failed, S::Transfer, kHungUp},
    {"fonts", Pty, Situation::Cancel, R::Cancelled, S::Transfer, "cancelled"},
};

INSTANTIATE_TEST_SUITE_P(EveryOperation, Outcomes, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OutcomeCase>& info) {
                             return caseName(info.param).toStdString();
                         });

}  // namespace

namespace {

// The end of a transfer and what comes after it: the finish request of an
// update, the switch back to the start rate, and Cancel before the port is
// even open.
class OutcomeEdges : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        image = work.filePath("image.bin");
        QFile file(image);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kvTestPattern(16 * 1024, 3)) == 16 * 1024);
    }

    // Runs `action` on the worker thread when the transfer's last bytes are
    // acknowledged, before the operation goes on.
    void atTransferEnd(std::function<void()> action)
    {
        // The connection stays for the life of the worker, so the action would run again at the
        // end of any later transfer. The tests that use this helper run a single operation each.
        WorkObject* worker = &engine.work();
        QObject::connect(worker, &WorkObject::onProgress, worker, [action](quint32 done, quint32 total) {
            if (done == total)
                action();
        }, Qt::DirectConnection);
    }

    // Uses EXPECT because the ASSERT macros cannot be used in a function that returns a value; the
    // static empty outcome gives callers something valid to refer to after a failure. Otherwise
    // the reference points into `ended`, which must outlive it.
    const KvOperationOutcome& onlyOutcome(const SoakOutcome& ended)
    {
        static const KvOperationOutcome none;
        EXPECT_TRUE(ended.finished);
        EXPECT_EQ(ended.outcomes.size(), 1);
        return ended.outcomes.isEmpty() ? none : ended.outcomes.first();
    }

    QTemporaryDir work;
    QString image;
    SoakEngine engine;
};

// Text that the printer's wire log shows for a finish request it received; counting it tells
// whether the request really left the engine.
const QByteArray kFinishReceived = "recv 0x002F 0xFFFFFFFF";

// Interrupts the update between its last acknowledged byte and its finish request, once by Cancel
// and once by closing the port. The whole image has arrived by then, yet the result must not be a
// success.
TEST_F(OutcomeEdges, UpdateIsNotASuccessWhenItsFinishRequestNeverLeaves)
{
    SoakSim sim(SoakSim::Link::Udp, work.path(), {});
    ASSERT_TRUE(sim.start());
    const KvIOPortConfiguration port = soakUdpPort(sim.udpPort());
    const KvProtoParameters proto = soakProto(4, 256, 300, 3, false);
    struct Case {
        const char* name;
        bool closePort;  // the port fails instead of a Cancel
        KvOutcomeResult result;
        const char* reason;
    };
    for (const Case& c : {Case{"cancel", false, KvOutcomeResult::Cancelled, "cancelled"},
                          Case{"port failure", true, KvOutcomeResult::Failed,
                               "the port closed: the printer hung up or the device went away"}}) {
        SCOPED_TRACE(c.name);
        WorkObject* worker = &engine.work();
        // The connection is kept so that it can be dropped after each round. The worker is shared
        // by all rounds, and a leftover hook would cut short the next round and the final update
        // as well.
        const QMetaObject::Connection hook = QObject::connect(worker, &WorkObject::onProgress, worker,
            [worker, c](quint32 done, quint32 total) {
                if (done != total)
                    return;
                if (c.closePort)
                    worker->closeIO();
                else
                    worker->cancel();
            }, Qt::DirectConnection);
        const SoakOutcome ended = engine.update(port, proto, image, kLimitMs);
        QObject::disconnect(hook);
        const KvOperationOutcome& outcome = onlyOutcome(ended);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.stage, KvOutcomeStage::Finish);
        EXPECT_EQ(outcome.reason, QString(c.reason));
        EXPECT_FALSE(ended.anyStartsWith("Update Success"));
        EXPECT_EQ(sim.countLogLines(kFinishReceived), 0);
    }
    // The cancel held for that operation only: the next update goes through.
    const SoakOutcome next = engine.update(port, proto, image, kLimitMs);
    EXPECT_TRUE(onlyOutcome(next).succeeded());
    // One printer serves all three updates and its log keeps growing, so the counts of 0 above and
    // 1 here show that only the last update sent a finish request.
    EXPECT_EQ(sim.countLogLines(kFinishReceived), 1);
}

TEST_F(OutcomeEdges, AnUnansweredFinishRequestIsASuccessWithAWarning)
{
    SoakSim sim(SoakSim::Link::Udp, work.path(), {});
    ASSERT_TRUE(sim.start());
    const qint64 printer = sim.pid();
    // The printer stops answering once the image is in; the request still leaves.
    atTransferEnd([printer] { ::kill(static_cast<pid_t>(printer), SIGSTOP); });
    const SoakOutcome ended = engine.update(soakUdpPort(sim.udpPort()), soakProto(4, 256, 200, 2, false), image,
                                            kLimitMs);
    sim.thaw();
    const KvOperationOutcome& outcome = onlyOutcome(ended);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.warnings, QStringList{"finish request not acknowledged"});
    EXPECT_TRUE(ended.last().startsWith("Update Success Used Time"));
    EXPECT_EQ(kvOutcomeLines(outcome), QStringList{"Warning: finish request not acknowledged"});
    // Datagrams sent to the stopped process wait in its socket, so the log line appears only some
    // time after the thaw and has to be polled for. Several may turn up, one for each attempt.
    EXPECT_TRUE(QTest::qWaitFor([&] { return sim.countLogLines(kFinishReceived) >= 1; }, 10000));
}

TEST_F(OutcomeEdges, AFailedSwitchBackToTheStartRateIsSaidBesideTheSuccess)
{
    SoakSim sim(SoakSim::Link::Pty, work.path(), {"--baud", "9600", "--checksum"});
    ASSERT_TRUE(sim.start());
    const qint64 printer = sim.pid();
    atTransferEnd([printer] { ::kill(static_cast<pid_t>(printer), SIGSTOP); });
    KvProtoParameters proto = soakProto(1, 256, 300, 2, true);
    // The port is opened at 9600 and the transfer asks for 115200, which makes the engine change
    // the rate before the read and change it back afterwards. Freezing the printer at the last
    // byte leaves only the change back unanswered.
    proto.baudrate = 115200;
    const SoakOutcome ended = engine.readFlash(soakComPort(sim.linkPath(), 9600), proto, {0x2C, 0, 512}, kLimitMs);
    sim.thaw();
    const KvOperationOutcome& outcome = onlyOutcome(ended);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_TRUE(ended.readResult);
    EXPECT_TRUE(ended.contains("Change Device Baudrate To 9600 Failed"));
    EXPECT_EQ(outcome.warnings,
              QStringList{"switching back to 9600 baud failed: the printer may be left at 115200 baud"});
    EXPECT_TRUE(ended.last().startsWith("Read Success Used Time"));
}

TEST_F(OutcomeEdges, ACancelBeforeTheOperationStartsSticksAndSendsNothing)
{
    SoakSim sim(SoakSim::Link::Udp, work.path(), {});
    ASSERT_TRUE(sim.start());
    const KvIOPortConfiguration port = soakUdpPort(sim.udpPort());
    const KvProtoParameters proto = soakProto(1, 256, 300, 3, false);

    // The worker is busy; the request waits in its queue while Cancel comes.
    QSemaphore release;
    // Parks the worker on the semaphore, so the update queued next cannot begin until release() is
    // called. cancel() is called straight from the test thread and therefore takes effect while
    // the request is still waiting.
    QMetaObject::invokeMethod(&engine.work(), [&release] { release.acquire(); }, Qt::QueuedConnection);
    engine.startUpdate(port, proto, image);
    engine.work().cancel();
    release.release();
    const SoakOutcome ended = engine.finish(kLimitMs);

    const KvOperationOutcome& outcome = onlyOutcome(ended);
    EXPECT_EQ(outcome.result, KvOutcomeResult::Cancelled);
    EXPECT_EQ(outcome.stage, KvOutcomeStage::Open);
    EXPECT_FALSE(ended.contains("Open Port Success " + QString::fromLocal8Bit(port.name)));
    EXPECT_FALSE(ended.portSeenOpen);
    EXPECT_FALSE(engine.work().engine().isChannelOpen());
    // Stopping the printer before reading its log makes the count of zero final, as nothing more
    // can be written after the exit.
    EXPECT_TRUE(sim.stop());
    EXPECT_EQ(sim.countLogLines("recv "), 0) << "a cancelled operation sent something";

    // Nothing of it sticks to the next operation.
    ASSERT_TRUE(sim.start());
    const SoakOutcome next = engine.communicationTest(soakUdpPort(sim.udpPort()), proto, kLimitMs);
    EXPECT_TRUE(onlyOutcome(next).succeeded());
}

TEST_F(OutcomeEdges, APortHeldByAnotherProgramSaysSo)
{
    SoakSim sim(SoakSim::Link::Pty, work.path(), {"--baud", "115200"});
    ASSERT_TRUE(sim.start());
    const std::unique_ptr<KvIO> channel = kvMakeChannel(KvChannelKind::Serial);
    // The reference form of dynamic_cast throws std::bad_cast if the factory returns another type,
    // so the test cannot go on with the wrong channel.
    auto& holder = dynamic_cast<KvComIO&>(*channel);
    ASSERT_TRUE(holder.open(sim.linkPath().toLocal8Bit().constData(), 115200, 8, 0, 0, KvComIO::FlowNone));
    const KvIOPortConfiguration port = soakComPort(sim.linkPath(), 115200);
    const SoakOutcome ended = engine.communicationTest(port, soakProto(1, 256, 300, 3, true), kLimitMs);
    // Released only after the operation has ended; closing it earlier would let the engine open
    // the line and change the result.
    holder.close();
    const KvOperationOutcome& outcome = onlyOutcome(ended);
    EXPECT_EQ(outcome.result, KvOutcomeResult::Failed);
    EXPECT_EQ(outcome.stage, KvOutcomeStage::Open);
    EXPECT_EQ(outcome.reason, "in use by another program");
    EXPECT_EQ(kvOutcomeLines(outcome),
              QStringList{"Open Port Failed " + sim.linkPath() + ": in use by another program"});
}

}  // namespace

namespace {

TEST_F(OutcomeEdges, TransfersPastTheLastAddressAreRefusedBeforeAnythingIsSent)
{
    SoakSim sim(SoakSim::Link::Udp, work.path(), {});
    ASSERT_TRUE(sim.start());
    const KvIOPortConfiguration port = soakUdpPort(sim.udpPort());
    const KvProtoParameters proto = soakProto(1, 256, 300, 2, false);
    const QString font = work.filePath("(FFFFF000)font.bin");
    QFile fontFile(font);
    ASSERT_TRUE(fontFile.open(QIODevice::WriteOnly) && fontFile.write(kvTestPattern(8 * 1024, 4)) == 8 * 1024);
    fontFile.close();

    // 0x101 bytes from 0xFFFFFF00 would end at 0x100000000, one past the last 32-bit address. The
    // font starts with 0x1000 (4096) bytes left below the top but is 8192 bytes long.
    const SoakOutcome read = engine.readFlash(port, proto, {0x2C, 0xFFFFFF00u, 0x101}, kLimitMs);
    const SoakOutcome fonts = engine.fonts(port, proto, {{0x2D, 0xFFFFF000u, font}}, kLimitMs);
    for (const SoakOutcome* refused : {&read, &fonts}) {
        const KvOperationOutcome& outcome = onlyOutcome(*refused);
        EXPECT_EQ(outcome.result, KvOutcomeResult::Failed);
        EXPECT_EQ(outcome.stage, KvOutcomeStage::Request);
        EXPECT_TRUE(refused->messages.isEmpty()) << "not even the port was opened";
    }
    EXPECT_EQ(onlyOutcome(read).reason, "refused: 257 bytes from 0xFFFFFF00 run past the last address 0xFFFFFFFF");
    EXPECT_EQ(onlyOutcome(fonts).reason, "refused: 8192 bytes from 0xFFFFF000 run past the last address 0xFFFFFFFF");
    EXPECT_EQ(sim.countLogLines("recv"), 0) << "the printer saw a request";

    // Up to the last address itself is fine.
    const SoakOutcome toTheTop = engine.readFlash(port, proto, {0x2C, 0xFFFFFF00u, 0x100}, kLimitMs);
    // 0x100 bytes from 0xFFFFFF00 end exactly on 0xFFFFFFFF. The printer was started without a
    // memory file, and the expected bytes are all 0xFF.
    EXPECT_TRUE(onlyOutcome(toTheTop).succeeded());
    EXPECT_EQ(toTheTop.readData, QByteArray(0x100, char(0xFF)));
}

// An IPv4 datagram carries at most 65535 - 20 - 8 = 65507 bytes after its IP and UDP headers. The
// limit of 65495 leaves 12 of them for the rest of the packet.
TEST_F(OutcomeEdges, APacketTooLargeForOneDatagramIsRefusedBeforeAnythingIsSent)
{
    SoakSim sim(SoakSim::Link::Udp, work.path(), {});
    ASSERT_TRUE(sim.start());
    const KvIOPortConfiguration port = soakUdpPort(sim.udpPort());

    const SoakOutcome refused = engine.update(port, soakProto(1, 65535, 2000, 2, false), image, kLimitMs);
    const KvOperationOutcome& outcome = onlyOutcome(refused);
    EXPECT_EQ(outcome.result, KvOutcomeResult::Failed);
    EXPECT_EQ(outcome.stage, KvOutcomeStage::Request);
    EXPECT_EQ(outcome.reason, "refused: a packet size of 65535 does not fit one UDP datagram (at most 65495)");
    EXPECT_TRUE(refused.messages.isEmpty()) << "not even the port was opened";
    EXPECT_EQ(sim.countLogLines("recv"), 0) << "the printer saw a request";

    // The largest packet that fits one datagram goes through whole.
    const QString large = work.filePath("large.bin");
    QFile file(large);
    // The fixture's 16 KiB image could not fill such a packet. 70000 bytes make one full packet of
    // 65495 and a remainder of 4505.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(kvTestPattern(70000, 8)) == 70000);
    file.close();
    const SoakOutcome largest = engine.update(port, soakProto(1, 65495, 2000, 2, false), large, kLimitMs);
    EXPECT_TRUE(onlyOutcome(largest).succeeded()) << onlyOutcome(largest).reason.toStdString();
}

}  // namespace
