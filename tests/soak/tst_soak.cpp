// Randomised operations against the simulated printer over a lossy link:
// test, read, update and fonts mixed, over UDP and over a pseudo-terminal
// (serial and USB channels), under lost, duplicated, reordered, delayed and
// damaged frames. Every operation must either finish with byte-exact data
// (at the printer, or in what a read returns) or fail with its own messages
// within its time-outs, with the port closed before its finished signal.
// After each fault profile the printer's saved memory must agree with what
// the operations reported, and the same engine must work on a clean link.
//
// The run is seeded: CORVANE_SOAK_SEED=N repeats one; the seed is printed
// first and in every failure.

#include "PrinterMemoryModel.h"
#include "SoakEngine.h"
#include "SoakSim.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

constexpr uint32_t kMemorySize = 64 * 1024;
constexpr int kSlackMs = 5000;
constexpr uint16_t kReadCmd = 0x2C;
constexpr uint16_t kFontCommands[] = {0xAD, 0x2D, 0xED};
constexpr uint32_t kSimPacketSize = 512;  // what the printer asks for on USB
const QString kFoundPrinter = "Find Printer CorvaneSim PaketSize:512";
// The wire log's line for a finish request that reached the printer.
const QByteArray kFinishReceived = " recv 0x002F 0xFFFFFFFF ";

struct FaultProfile {
    const char* name;
    SoakSim::Link link;
    QStringList faults;
    bool checks;  // the engine verifies the check bytes of what it receives
    int operations;
    uint32_t maxretry;
    uint32_t replyTimeoutMs;  // for a window of one piece; more per piece
    // More failures in a row than this means the engine is stuck, not unlucky.
    int mostFailuresInARow;
    // Even the heavy profiles leave most operations a way through: fewer
    // successes than this share means the engine, not the link, failed them.
    double leastSuccessShare;
};

// The network runs with checks off, as the window sets it, except where
// replies are damaged: a flipped byte inside a datagram is caught only by
// the frame's own check bytes.
// The heavy ones lose so much that operations run out of attempts: their
// failures must be as clean as the others' successes.
const FaultProfile kUdpProfiles[] = {
    {"udp lost, doubled, reordered", SoakSim::Link::Udp,
     {"--drop", "0.03", "--duplicate", "0.05", "--reorder"}, false, 45, 8, 200, 6, 0.6},
    {"udp delayed, doubled", SoakSim::Link::Udp, {"--delay", "25", "--duplicate", "0.1", "--drop", "0.02"}, false, 35,
     8, 200, 6, 0.6},
    {"udp damaged, checks on", SoakSim::Link::Udp, {"--corrupt", "0.05", "--drop", "0.02", "--reorder"}, true, 35, 8,
     200, 6, 0.6},
    {"udp heavy loss", SoakSim::Link::Udp, {"--drop", "0.2", "--duplicate", "0.1"}, false, 15, 3, 120, 20, 0.25},
};

const FaultProfile kPtyProfiles[] = {
    {"pty lost, damaged, doubled", SoakSim::Link::Pty,
     {"--checksum", "--drop", "0.02", "--corrupt", "0.05", "--duplicate", "0.05"}, true, 35, 8, 200, 6, 0.6},
    {"pty reordered, delayed", SoakSim::Link::Pty, {"--checksum", "--reorder", "--delay", "15", "--drop", "0.02"}, true,
     40, 8, 200, 6, 0.6},
    {"pty heavy damage", SoakSim::Link::Pty, {"--checksum", "--corrupt", "0.3", "--drop", "0.1"}, true, 15, 3, 120, 20,
     0.25},
};

uint32_t soakSeed()
{
    bool ok = false;
    const uint32_t given = qEnvironmentVariable("CORVANE_SOAK_SEED").toUInt(&ok, 0);
    return ok ? given : std::random_device()();
}

QByteArray randomBytes(std::mt19937& random, int size)
{
    QByteArray bytes(size, '\0');
    for (char& b : bytes)
        b = char(random() & 0xFF);
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool isProgressLine(const QString& message)
{
    static const QRegularExpression progress("^\\d{1,3}\\.\\d\\d%$");
    return progress.match(message).hasMatch();
}

int countOf(const QStringList& messages, const QString& text)
{
    return int(messages.count(text));
}

// What the operation's one outcome says; false without one.
bool reportedSuccess(const SoakOutcome& outcome)
{
    return outcome.outcomes.size() == 1 && outcome.outcomes.first().succeeded();
}

// One fault profile: its printer, the engine's view of the printer's memory,
// and the operations run against it.
class SoakRun {
public:
    SoakRun(const FaultProfile& profile, uint32_t seed, SoakEngine& engine, const QString& workDir)
        : profile(profile), random(seed), engine(engine), work(workDir),
          initialMemory(randomBytes(random, int(kMemorySize))), model(initialMemory),
          sim(profile.link, workDir, simOptions(seed))
    {
    }

    int operationsDone() const { return operationsRun; }

    void run()
    {
        ASSERT_TRUE(sim.start()) << "the simulated printer does not start";
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < profile.operations && !stuck; ++i) {
            SCOPED_TRACE(QString("operation %1 of %2").arg(i + 1).arg(profile.name).toStdString());
            runOne();
        }
        std::printf("%-30s %3d operations in %5.1f s: %s\n", profile.name, operationsRun,
                    clock.elapsed() / 1000.0, qPrintable(tally.join(' ')));
        ASSERT_FALSE(stuck) << "more than " << profile.mostFailuresInARow << " operations in a row failed";
        EXPECT_GE(successes, profile.leastSuccessShare * operationsRun)
            << successes << " of " << operationsRun << " operations succeeded";
        checkSavedMemory();
        checkCleanLinkAfterwards();
    }

private:
    QStringList simOptions(uint32_t seed) const
    {
        const QString memoryFile = QDir(work).filePath("memory-in.bin");
        writeFile(memoryFile, initialMemory);
        QStringList options{"--memory", memoryFile, "--memory-size", QString::number(kMemorySize), "--seed",
                            QString::number(seed), "--packet-size", QString::number(kSimPacketSize)};
        if (profile.link == SoakSim::Link::Pty)
            options << "--baud" << "115200";
        return options + profile.faults;
    }

    void runOne()
    {
        chooseLink();
        const uint32_t pick = random() % 100;
        bool succeeded = false;
        if (pick < 15)
            succeeded = runTest();
        else if (pick < 50)
            succeeded = runRead();
        else if (pick < 75)
            succeeded = runUpdate();
        else
            succeeded = runFonts();
        ++operationsRun;
        successes += succeeded ? 1 : 0;
        failuresInARow = succeeded ? 0 : failuresInARow + 1;
        stuck = stuck || failuresInARow > profile.mostFailuresInARow;
    }

    // The port and the protocol options of the next operation.
    void chooseLink()
    {
        if (profile.link == SoakSim::Link::Udp)
            port = soakUdpPort(sim.udpPort());
        else if (random() % 2 == 0)
            port = soakComPort(sim.linkPath(), 115200);
        else
            port = soakUsbPort(sim.linkPath());
        const uint32_t counts[] = {1, 2, 4, 8};
        const uint32_t sizes[] = {256, 512, 1024};
        const uint32_t count = counts[random() % 4];
        const uint32_t size = sizes[random() % 3];
        const uint32_t windowPieces = count * size / 256;
        proto = soakProto(count, size, profile.replyTimeoutMs + 20 * windowPieces, profile.maxretry, profile.checks);
    }

    // The longest an operation of this many exchanges may take when every
    // attempt runs into its reply time-out.
    int limitFor(uint32_t exchanges) const
    {
        return int(exchanges * proto.maxretry * (proto.recvtimeout + 100 + 50)) + kSlackMs;
    }

    QString portName() const { return QString::fromLocal8Bit(port.name); }

    // What every finished operation owes: its end within the limit, the
    // port opened and closed again before the finished signal.
    bool checkFinished(const SoakOutcome& outcome, const char* what)
    {
        EXPECT_TRUE(outcome.finished) << what << " did not finish within its time-outs; "
                                      << qPrintable(outcome.messages.join(" | "));
        if (!outcome.finished) {
            stuck = true;
            return false;
        }
        EXPECT_EQ(outcome.outcomes.size(), 1) << what << ": one outcome per operation";
        EXPECT_TRUE(outcome.outcomeBeforeFinished) << what;
        EXPECT_TRUE(outcome.portClosedAtFinish) << what << ": port still open at the finished signal";
        EXPECT_GE(outcome.messages.size(), 2) << what;
        if (outcome.messages.size() >= 2) {
            EXPECT_EQ(outcome.messages.at(0), "Opening Port ... " + portName()) << what;
            EXPECT_EQ(outcome.messages.at(1), "Open Port Success " + portName()) << what;
        }
        return true;
    }

    void count(const char* what, bool succeeded)
    {
        const QString key = QString("%1:%2").arg(what, succeeded ? "ok" : "failed");
        int index = -1;
        for (int i = 0; i < tally.size(); ++i)
            if (tally.at(i).startsWith(key + "="))
                index = i;
        if (index < 0) {
            tally << key + "=1";
            return;
        }
        tally[index] = key + "=" + QString::number(tally.at(index).mid(key.size() + 1).toInt() + 1);
    }

    bool runTest()
    {
        const SoakOutcome outcome = engine.communicationTest(port, proto, limitFor(1));
        if (!checkFinished(outcome, "test"))
            return false;
        const bool found = outcome.last() == kFoundPrinter;
        EXPECT_TRUE(found || outcome.last() == "Communication Failed") << qPrintable(outcome.last());
        EXPECT_EQ(outcome.messages.size(), 4) << qPrintable(outcome.messages.join(" | "));
        EXPECT_EQ(reportedSuccess(outcome), found);
        EXPECT_EQ(outcome.messages.value(2), "Communicating...");
        count("test", found);
        return found;
    }

    bool runRead()
    {
        KvReadFlashParameters read{kReadCmd, uint32_t(random() % kMemorySize), readLength()};
        const uint32_t windowBytes = proto.pktcount * 256;
        const SoakOutcome outcome =
            engine.readFlash(port, proto, read, limitFor(read.data_length / windowBytes + 1));
        SCOPED_TRACE(QString("read 0x%1 + %2").arg(read.para, 0, 16).arg(read.data_length).toStdString());
        if (!checkFinished(outcome, "read"))
            return false;
        const int wrong = model.firstMismatch(read.para, outcome.readData);
        EXPECT_EQ(wrong, -1) << "byte " << wrong << " of the read is not what the printer holds";
        for (const QString& message : outcome.messages.mid(2))
            EXPECT_TRUE(isProgressLine(message) || message == "Read Success"
                        || message.startsWith("Read Success Used Time "))
                << qPrintable(message);
        const bool complete = outcome.readResult && uint32_t(outcome.readData.size()) == read.data_length;
        EXPECT_EQ(outcome.readResult, complete);
        EXPECT_EQ(countOf(outcome.messages, "Read Success"), complete ? 1 : 0);
        EXPECT_EQ(outcome.last().startsWith("Read Success Used Time "), complete);
        EXPECT_EQ(reportedSuccess(outcome), complete);
        if (wrong == -1)
            model.settle(read.para, outcome.readData);
        count("read", complete);
        return complete;
    }

    uint32_t readLength()
    {
        const uint32_t pick = random() % 100;
        if (pick < 5)
            return 0;
        if (pick < 35)
            return 1 + random() % 300;
        return 301 + random() % 2700;
    }

    bool runUpdate()
    {
        const QByteArray image = randomBytes(random, int(1 + random() % 4000));
        const QString file = QDir(work).filePath("firmware.bin");
        EXPECT_TRUE(writeFile(file, image));
        int before = 0;
        sim.newestFirmware(&before);
        const int finishesBefore = sim.countLogLines(kFinishReceived);
        const uint32_t windowBytes = proto.pktcount * proto.pktsize;
        const SoakOutcome outcome = engine.update(port, proto, file, limitFor(uint32_t(image.size()) / windowBytes + 3));
        SCOPED_TRACE(QString("update of %1 bytes").arg(image.size()).toStdString());
        if (!checkFinished(outcome, "update"))
            return false;
        const bool succeeded = outcome.last().startsWith("Update Success Used Time ");
        EXPECT_EQ(countOf(outcome.messages, "Download Success"), succeeded ? 1 : 0);
        EXPECT_EQ(reportedSuccess(outcome), succeeded);
        // The printer saves its image when the finish request reaches it. The
        // success line does not wait for that request's answer, so on a link
        // this lossy every attempt of it may be lost: the engine cannot tell
        // that from a printer that restarts at once, but it must not claim an
        // answer it never got. Such an update did not do its work.
        const bool finishArrived = sim.countLogLines(kFinishReceived) > finishesBefore;
        int after = 0;
        const QByteArray atPrinter = sim.newestFirmware(&after);
        if (succeeded && finishArrived) {
            EXPECT_GT(after, before) << "success reported, but the printer saved no image";
            EXPECT_TRUE(atPrinter == image) << "success reported, but the printer's image differs ("
                                            << atPrinter.size() << " of " << image.size() << " bytes)";
        }
        if (succeeded && !finishArrived && !outcome.outcomes.isEmpty()) {
            EXPECT_TRUE(outcome.outcomes.first().warnings.contains("finish request not acknowledged"))
                << "the finish request never arrived, yet the outcome says it was answered";
        }
        const bool workDone = succeeded && finishArrived;
        count(succeeded && !finishArrived ? "update-unfinished" : "update", workDone);
        return workDone;
    }

    bool runFonts()
    {
        QList<KvDownloadFontParameters> files;
        QList<QByteArray> contents;
        const int fileCount = int(1 + random() % 3);
        for (int i = 0; i < fileCount; ++i) {
            const QByteArray content = randomBytes(random, int(1 + random() % 2000));
            KvDownloadFontParameters entry;
            entry.cmd = kFontCommands[random() % 3];
            entry.para = fontAddress(uint32_t(content.size()));
            entry.filename = QDir(work).filePath(QString("(%1)font-%2.bin").arg(entry.para, 0, 16).arg(i));
            EXPECT_TRUE(writeFile(entry.filename, content));
            files << entry;
            contents << content;
        }
        uint32_t exchanges = 2;
        for (const QByteArray& content : contents)
            exchanges += uint32_t(content.size()) / (proto.pktcount * 256) + 1;
        const SoakOutcome outcome = engine.fonts(port, proto, files, limitFor(exchanges));
        if (!checkFinished(outcome, "fonts"))
            return false;
        const bool succeeded = outcome.last().startsWith("All File Download Success Used Time ");
        EXPECT_EQ(reportedSuccess(outcome), succeeded);
        // Each file that went through says so, in list order; the one after
        // them may have landed in part.
        const int done = countOf(outcome.messages, "Download Success");
        EXPECT_EQ(done == fileCount, succeeded) << qPrintable(outcome.messages.join(" | "));
        for (int i = 0; i < fileCount; ++i) {
            if (i < done)
                model.written(files.at(i).para, contents.at(i));
            else if (i == done)
                model.maybeWritten(files.at(i).para, contents.at(i));
        }
        anyFontWritten = anyFontWritten || done > 0;
        count("fonts", succeeded);
        return succeeded;
    }

    // Now and then a file that runs past the end of memory, which the
    // printer refuses: the download must fail, not report success.
    uint32_t fontAddress(uint32_t size)
    {
        if (random() % 40 == 0)
            return kMemorySize - size / 2;
        return uint32_t(random() % (kMemorySize - size + 1));
    }

    void checkSavedMemory()
    {
        ASSERT_TRUE(sim.stop()) << "the printer did not stop cleanly";
        const QByteArray saved = sim.memoryDump();
        if (saved.isEmpty()) {
            EXPECT_FALSE(anyFontWritten) << "fonts were written, but the printer saved no memory";
            return;
        }
        ASSERT_EQ(uint32_t(saved.size()), kMemorySize);
        const int wrong = model.firstMismatch(0, saved);
        EXPECT_EQ(wrong, -1) << "the printer's memory differs from what the operations reported at " << wrong;
        std::printf("%-30s %d bytes left unsettled by failed font writes\n", profile.name, model.unsettledCount());
    }

    // The same engine, after all of the above, on a link without faults.
    void checkCleanLinkAfterwards()
    {
        const QByteArray saved = sim.memoryDump();
        const QByteArray memory = saved.isEmpty() ? initialMemory : saved;
        const QString cleanDir = QDir(work).filePath("clean");
        QDir().mkpath(cleanDir);
        const QString memoryFile = QDir(cleanDir).filePath("memory-in.bin");
        ASSERT_TRUE(writeFile(memoryFile, memory));
        SoakSim clean(profile.link, cleanDir, {"--memory", memoryFile, "--baud", "115200"});
        ASSERT_TRUE(clean.start());
        port = profile.link == SoakSim::Link::Udp ? soakUdpPort(clean.udpPort()) : soakComPort(clean.linkPath(), 115200);
        proto = soakProto(4, 256, 1000, 3, profile.checks);
        const SoakOutcome test = engine.communicationTest(port, proto, 20000);
        EXPECT_EQ(test.last(), "Find Printer CorvaneSim");  // this printer names no packet size
        const SoakOutcome read = engine.readFlash(port, proto, {kReadCmd, 0, kMemorySize}, 60000);
        EXPECT_TRUE(read.readResult);
        EXPECT_TRUE(read.readData == memory) << "the whole memory does not read back after the faults";
    }

    const FaultProfile& profile;
    std::mt19937 random;
    SoakEngine& engine;
    QString work;
    QByteArray initialMemory;
    PrinterMemoryModel model;
    SoakSim sim;
    KvIOPortConfiguration port{};
    KvProtoParameters proto{};
    QStringList tally;
    int operationsRun = 0;
    int successes = 0;
    int failuresInARow = 0;
    bool stuck = false;
    bool anyFontWritten = false;
};

int runProfiles(const FaultProfile* profiles, int count, uint32_t seed)
{
    std::printf("soak seed %u (repeat with CORVANE_SOAK_SEED=%u)\n", seed, seed);
    SoakEngine engine;
    int operations = 0;
    for (int i = 0; i < count; ++i) {
        QTemporaryDir work;
        EXPECT_TRUE(work.isValid());
        SoakRun run(profiles[i], seed + uint32_t(i), engine, work.path());
        run.run();
        operations += run.operationsDone();
        if (::testing::Test::HasFatalFailure())
            break;
    }
    return operations;
}

}  // namespace

// Together the two runs make well over 200 operations, counted as they run
// (a run that stops early falls short); they are separate tests so that
// ctest can run them side by side.
TEST(Soak, RandomOperationsOverUdpEndByteExactOrFailCleanly)
{
    const uint32_t seed = soakSeed();
    SCOPED_TRACE(QString("soak seed %1").arg(seed).toStdString());
    EXPECT_GE(runProfiles(kUdpProfiles, int(std::size(kUdpProfiles)), seed), 100);
}

TEST(Soak, RandomOperationsOverPseudoTerminalEndByteExactOrFailCleanly)
{
    const uint32_t seed = soakSeed();
    SCOPED_TRACE(QString("soak seed %1").arg(seed).toStdString());
    EXPECT_GE(runProfiles(kPtyProfiles, int(std::size(kPtyProfiles)), seed), 90);
}
