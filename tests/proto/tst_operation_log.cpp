// The operation log on a real file: a record never lands in or after a
// half-written line, a record that does not fit leaves no half behind and
// says why in the system's words, appenders at once keep every line whole,
// and a lock another program keeps holds no caller longer than the wait.

#include "KvOperationLog.h"
#include "KvRecordFile.h"
#include "KvTestQt.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QEventLoop>
#include <QList>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

KvOperationOutcome readOutcome(const QString& port)
{
    KvOperationOutcome outcome;
    outcome.operation = KvOperation::Read;
    outcome.result = KvOutcomeResult::Succeeded;
    outcome.port = port;
    return outcome;
}

// The port of every line that parses as a record; "<torn>" for one that
// does not.
QStringList recordedPorts(const QByteArray& log)
{
    QStringList ports;
    for (const QByteArray& line : log.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonDocument record = QJsonDocument::fromJson(line);
        ports << (record.isObject() ? record.object().value("port").toString() : QStringLiteral("<torn>"));
    }
    return ports;
}

// A file size limit for this process while it lives: writes past it fall
// short, as on a full disk. SIGXFSZ is ignored meanwhile, so a write past
// the limit fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &saved);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

}  // namespace

TEST(OperationLog, AnUnfinishedLastLineIsEndedBeforeTheNextRecord)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("operations.log");
    const QByteArray good = kvOperationLogLine(readOutcome("first"), QDateTime::currentDateTime()) + '\n';
    // A record cut off by a full disk or a crash, without its line end.
    writeFile(path, good + good.left(40));

    KvOperationLog log(path);
    EXPECT_TRUE(log.append(readOutcome("after the torn one")).isEmpty());
    EXPECT_EQ(recordedPorts(readAll(path)).join(" | ").toStdString(), "first | <torn> | after the torn one");
}

TEST(OperationLog, ARecordThatDoesNotFitLeavesNothingAndSaysWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("operations.log");
    const QByteArray before = kvOperationLogLine(readOutcome("first"), QDateTime::currentDateTime()) + '\n';
    writeFile(path, before);

    KvOperationLog log(path);
    QString problem;
    {
        // Room for 20 more bytes: the record is cut short in its middle.
        FileSizeLimit full(static_cast<rlim_t>(before.size() + 20));
        problem = log.append(readOutcome("does not fit"));
    }
    EXPECT_EQ(problem.toStdString(),
              ("operation log not written: " + path + ": " + QString::fromLocal8Bit(std::strerror(EFBIG))).toStdString());
    EXPECT_EQ(readAll(path).toStdString(), before.toStdString()) << "a half record stayed behind";

    // With room again, the next record follows the first whole.
    EXPECT_TRUE(log.append(readOutcome("with room")).isEmpty());
    EXPECT_EQ(recordedPorts(readAll(path)).join(" | ").toStdString(), "first | with room");
}

TEST(OperationLog, AppendersAtOnceKeepEveryLineWhole)
{
    QTemporaryDir dir;
    const std::string path = dir.filePath("operations.log").toStdString();
    constexpr int kWriters = 4;
    constexpr int kRecords = 300;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&path, writer] {
            // Records of several pages each, each writer's own letter: a
            // record written in more than one piece could be split by
            // another. (On Linux, O_APPEND alone keeps one write whole; the
            // lock is what keeps Windows appenders apart, tested under wine.)
            const std::string record = std::string(6000, static_cast<char>('a' + writer)) + '\n';
            std::string why;
            for (int i = 0; i < kRecords; ++i)
                kvAppendRecord(path.c_str(), record.data(), record.size(), &why);
        });
    }
    for (std::thread& t : writers)
        t.join();

    const QList<QByteArray> lines = readAll(QString::fromStdString(path)).split('\n');
    ASSERT_EQ(lines.size(), kWriters * kRecords + 1);
    for (int i = 0; i < kWriters * kRecords; ++i) {
        const QByteArray& line = lines.at(i);
        ASSERT_EQ(line.size(), 6000) << "line " << i;
        ASSERT_EQ(line.count(line.at(0)), 6000) << "line " << i << " mixes two records";
    }
    EXPECT_TRUE(lines.last().isEmpty());
}

TEST(OperationLog, AFolderOrADeviceIsNoLog)
{
    QTemporaryDir dir;
    std::string why;
    EXPECT_FALSE(kvAppendRecord(dir.path().toUtf8().constData(), "x\n", 2, &why));
    EXPECT_FALSE(why.empty());
    why.clear();
    EXPECT_FALSE(kvAppendRecord("/dev/null", "x\n", 2, &why));
    EXPECT_EQ(why, "not a regular file");
}

TEST(OperationLog, ARecordAnotherProgramsLockKeepsBackIsGivenUpAndNeverWrittenLate)
{
    kvEnsureApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath("operations.log");
    const QString locked = "the operation log is locked by another program; this record was not written";
    // Another program reading the log: its shared lock keeps every writer out.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(::flock(reader, LOCK_SH), 0);
    {
        KvOperationLog log(path, 300);
        EXPECT_EQ(log.append(readOutcome("waited for")), locked);

        // Without waiting: the caller's events go on meanwhile.
        QObject context;
        QEventLoop loop;
        KvLogAppend answer;
        bool answered = false;
        int ticks = 0;
        int ticksBeforeAnswer = 0;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [&ticks] { ++ticks; });
        tick.start(10);
        log.appendLater(readOutcome("not waited for"), QDateTime::currentDateTime(), QJsonObject(), &context,
                        [&](const KvLogAppend& appended) {
                            answer = appended;
                            answered = true;
                            ticksBeforeAnswer = ticks;
                            loop.quit();
                        });
        EXPECT_FALSE(answered);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        ASSERT_TRUE(answered);
        EXPECT_TRUE(answer.locked);
        EXPECT_FALSE(answer.written);
        EXPECT_EQ(answer.problem, locked);
        EXPECT_GT(ticksBeforeAnswer, 0) << "the caller's thread waited for the lock";
    }  // gone while its thread still waits for the lock
    ::close(reader);

    // The records given up stay unwritten; the next one is written.
    KvOperationLog later(path);
    EXPECT_TRUE(later.append(readOutcome("after")).isEmpty());
    EXPECT_EQ(recordedPorts(readAll(path)).join(" | ").toStdString(), "after");
}

// A busy machine: the log's writer gets little of a core while the printers'
// records keep coming, so records queue behind its own writing for longer
// than the lock wait. Nobody else holds the lock: each waits its turn and
// every one is written, none said to be locked by another program.
TEST(OperationLog, RecordsQueuedBehindASlowWriterAreAllWritten)
{
    kvEnsureApplication();
    QTemporaryDir dir;
    const QString path = dir.filePath("operations.log");
    KvOperationLog log(path);
    // The writer's thread is made by the first record and inherits its
    // maker's core and niceness: one core, nicest there is.
    cpu_set_t firstCore;
    CPU_ZERO(&firstCore);
    CPU_SET(0, &firstCore);
    std::thread([&] {
        ::sched_setaffinity(0, sizeof firstCore, &firstCore);
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
        EXPECT_TRUE(log.append(readOutcome("first")).isEmpty());
    }).join();
    // Something else wants that core all the time.
    std::atomic<bool> done{false};
    std::thread busy([&] {
        ::sched_setaffinity(0, sizeof firstCore, &firstCore);
        while (!done.load(std::memory_order_relaxed)) {
        }
    });

    constexpr int kRecords = 3000;
    QObject context;
    QEventLoop loop;
    int answered = 0;
    int written = 0;
    QString problem;
    for (int i = 0; i < kRecords; ++i)
        log.appendLater(readOutcome(QString::number(i)), QDateTime::currentDateTime(), QJsonObject(), &context,
                        [&](const KvLogAppend& appended) {
                            written += appended.written;
                            if (!appended.problem.isEmpty())
                                problem = appended.problem;
                            if (++answered == kRecords)
                                loop.quit();
                        });
    QTimer::singleShot(240000, &loop, &QEventLoop::quit);
    loop.exec();
    done = true;
    busy.join();
    ASSERT_EQ(answered, kRecords);
    EXPECT_EQ(written, kRecords) << problem.toStdString();
    const QStringList ports = recordedPorts(readAll(path));
    ASSERT_EQ(ports.size(), kRecords + 1);
    EXPECT_EQ(ports.last(), QString::number(kRecords - 1));
}
