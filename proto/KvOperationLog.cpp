#include "KvOperationLog.h"

#include "KvRecordFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <unordered_map>
#include <string>
#include <system_error>
#include <thread>

namespace {

QJsonArray fileEntries(const KvOperationOutcome& outcome)
{
    QJsonArray files;
    for (int i = 0; i < outcome.files.size(); ++i) {
        files.append(QJsonObject{{"name", outcome.files.at(i)},
                                 {"sha256", i < outcome.fileSha256.size() ? outcome.fileSha256.at(i) : QString()}});
    }
    return files;
}

}  // namespace

QByteArray kvOperationLogLine(const KvOperationOutcome& outcome, const QDateTime& time, const QJsonObject& extra)
{
    // With the offset from UTC, so lines from several machines compare.
    const QDateTime stamped = time.toOffsetFromUtc(time.offsetFromUtc());
    QJsonObject line{{"time", stamped.toString(Qt::ISODateWithMs)},
                     {"operation", kvOperationName(outcome.operation)},
                     {"port", outcome.port},
                     {"files", fileEntries(outcome)}};
    kvInsertOutcomeFields(&line, outcome, kvOperationLogStyle);
    if (!outcome.printer.isEmpty())
        line.insert("printer", outcome.printer);
    for (auto field = extra.begin(); field != extra.end(); ++field)
        line.insert(field.key(), field.value());
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

namespace {

// Brings the log thread's answers to the thread of the callers that wait for
// them. The log thread only posts an event that names deliverAnswers();
// every answer itself passes through the writer's mutex, where a thread
// checker sees it handed over.
class KvLogRelay : public QObject {
    Q_OBJECT

public:
    explicit KvLogRelay(std::function<void()> deliver) : deliver(std::move(deliver)) {}

    Q_INVOKABLE void deliverAnswers() { deliver(); }

private:
    std::function<void()> deliver;
};

}  // namespace

QString kvOperationLogLockedWarning()
{
    return QStringLiteral("the operation log is locked by another program; this record was not written");
}

// One record on its way to the file. Its state changes under the writer's
// mutex only, so exactly one side settles it: the writer once it holds the
// lock (or has failed before), or the caller who stopped waiting.
struct KvOperationLog::Record {
    enum State { Queued, Writing, Settled };

    QByteArray line;  // with its line end
    State state = Queued;
    // Called once when the writer settles it; a record given up is answered
    // by the caller who stopped waiting.
    std::function<void(const Record* self, const KvLogAppend&)> settle;
};

// The log's own thread and the records it has still to write. Shared with
// that thread, which may outlive the log: a thread that waits for a lock
// another program keeps is left to wake up (and find its record given up)
// rather than waited for.
struct KvOperationLog::Writer {
    QString path;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Record>> queue;
    std::shared_ptr<Record> current;  // taken from the queue, not yet settled
    // When the writer last took a record or settled one.
    std::chrono::steady_clock::time_point lastStep;
    // Settled records of appendLater() for the callers' thread, and what
    // fetches them there.
    std::deque<std::pair<const Record*, KvLogAppend>> answers;
    QObject* relay = nullptr;
    bool inLockWait = false;  // current waits for the file's lock
    bool stopping = false;
    std::thread thread;
    bool failureReported = false;  // the writer's thread only

    static void run(const std::shared_ptr<Writer>& self);
    std::shared_ptr<Record> next();
    void write(Record& record);
    bool claim(Record& record);
    // False when the writer has begun writing it or it is settled already.
    bool giveUp(Record& record);
    // True while a record given to the log is neither written, failed nor
    // given up (the mutex held).
    bool hasUnsettledRecord() const;
    // How long the writer has been on its current record; zero while it
    // waits for records. Only a writer that stays on one record that long
    // (another program keeps the file's lock) makes a caller give up: a
    // record queued behind the log's own writing waits its turn.
    std::chrono::milliseconds stalledFor();
    // From the writer's thread: the result waits for the callers' thread.
    void answerLater(const Record* record, const KvLogAppend& result);
    void finish();
};

// What waits for the answers of appendLater(), on its callers' thread.
struct KvOperationLog::Callers {
    struct Waiting {
        std::shared_ptr<Record> record;
        QPointer<QObject> context;
        std::function<void(const KvLogAppend&)> done;
    };

    std::unique_ptr<KvLogRelay> relay;
    std::unordered_map<const Record*, Waiting> waiting;
};

void KvOperationLog::Writer::answerLater(const Record* record, const KvLogAppend& result)
{
    std::lock_guard<std::mutex> lock(mutex);
    // One event fetches every answer there is then: a queue that had answers
    // already has its event on the way.
    const bool eventOnItsWay = !answers.empty();
    answers.emplace_back(record, result);
    if (relay && !eventOnItsWay)
        QMetaObject::invokeMethod(relay, "deliverAnswers", Qt::QueuedConnection);
}

void KvOperationLog::Writer::run(const std::shared_ptr<Writer>& self)
{
    while (const std::shared_ptr<Record> record = self->next())
        self->write(*record);
}

std::shared_ptr<KvOperationLog::Record> KvOperationLog::Writer::next()
{
    std::unique_lock<std::mutex> lock(mutex);
    current.reset();
    changed.notify_all();
    for (;;) {
        changed.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty())
            return nullptr;
        std::shared_ptr<Record> record = std::move(queue.front());
        queue.pop_front();
        if (record->state == Record::Queued) {
            current = record;
            lastStep = std::chrono::steady_clock::now();
            return record;
        }
    }
}

bool KvOperationLog::Writer::claim(Record& record)
{
    std::lock_guard<std::mutex> lock(mutex);
    inLockWait = false;
    if (record.state != Record::Queued)
        return false;
    record.state = Record::Writing;
    return true;
}

bool KvOperationLog::Writer::hasUnsettledRecord() const
{
    if (current && current->state != Record::Settled)
        return true;
    for (const std::shared_ptr<Record>& record : queue)
        if (record->state == Record::Queued)
            return true;
    return false;
}

std::chrono::milliseconds KvOperationLog::Writer::stalledFor()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!current)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lastStep);
}

bool KvOperationLog::Writer::giveUp(Record& record)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (record.state != Record::Queued)
        return false;
    record.state = Record::Settled;
    return true;
}

// The window and any number of corvane-cli runs append to one log at once,
// so the append goes through the shared record file, not a QFile.
void KvOperationLog::Writer::write(Record& record)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        std::lock_guard<std::mutex> lock(mutex);
        inLockWait = true;
        changed.notify_all();
    }
    std::string why;
    const bool written = kvAppendRecord(path.toUtf8().constData(), record.line.constData(),
                                        static_cast<std::size_t>(record.line.size()), &why,
                                        [this, &record] { return claim(record); });
    {
        std::lock_guard<std::mutex> lock(mutex);
        inLockWait = false;
        lastStep = std::chrono::steady_clock::now();
        if (record.state == Record::Settled)
            return;  // given up while it waited for the lock
        record.state = Record::Settled;
    }
    KvLogAppend result;
    result.written = written;
    if (!written && !failureReported) {
        failureReported = true;
        result.problem =
            QStringLiteral("operation log not written: %1: %2").arg(path, QString::fromLocal8Bit(why.c_str()));
    }
    record.settle(&record, result);
}

void KvOperationLog::Writer::finish()
{
    std::unique_lock<std::mutex> lock(mutex);
    // Whatever still waits for the lock now is given up; a record being
    // written is finished first.
    for (const std::shared_ptr<Record>& record : queue)
        if (record->state == Record::Queued)
            record->state = Record::Settled;
    queue.clear();
    changed.wait(lock, [this] { return !current || inLockWait; });
    const bool waitsForLock = current != nullptr;
    if (waitsForLock && current->state == Record::Queued)
        current->state = Record::Settled;
    stopping = true;
    changed.notify_all();
    lock.unlock();
    if (!thread.joinable())
        return;
    if (waitsForLock)
        thread.detach();
    else
        thread.join();
}

KvOperationLog::KvOperationLog(QString path, int lockWaitMs_)
    : logPath(std::move(path)), lockWaitMs(lockWaitMs_), writer(std::make_shared<Writer>())
{
    writer->path = logPath;
}

KvOperationLog::~KvOperationLog()
{
    {
        std::unique_lock<std::mutex> lock(writer->mutex);
        writer->changed.wait_for(lock, std::chrono::milliseconds(lockWaitMs),
                                 [this] { return !writer->hasUnsettledRecord(); });
    }
    writer->finish();
    // Nothing is written any more: the answers still on their way are
    // dropped with the relay, as its callers go.
    std::lock_guard<std::mutex> lock(writer->mutex);
    writer->relay = nullptr;
}

std::shared_ptr<KvOperationLog::Record> KvOperationLog::submit(
    const QByteArray& line, std::function<void(const Record* self, const KvLogAppend&)> settle)
{
    auto record = std::make_shared<Record>();
    record->line = line + '\n';
    record->settle = std::move(settle);
    QString noThread;
    {
        std::lock_guard<std::mutex> lock(writer->mutex);
        try {
            if (!writer->thread.joinable())
                writer->thread = std::thread(&Writer::run, writer);
            writer->queue.push_back(record);
            writer->changed.notify_all();
            return record;
        } catch (const std::system_error& error) {
            record->state = Record::Settled;
            noThread = QString::fromLocal8Bit(error.what());
        }
    }
    KvLogAppend result;
    result.problem = QStringLiteral("operation log not written: %1: no thread to write it: %2").arg(logPath, noThread);
    record->settle(record.get(), result);
    return record;
}

QString KvOperationLog::append(const KvOperationOutcome& outcome, const QDateTime& time, const QJsonObject& extra)
{
    auto promise = std::make_shared<std::promise<KvLogAppend>>();
    std::future<KvLogAppend> result = promise->get_future();
    const std::shared_ptr<Record> record =
        submit(kvOperationLogLine(outcome, time, extra),
               [promise](const Record*, const KvLogAppend& done) { promise->set_value(done); });
    std::chrono::milliseconds wait(lockWaitMs);
    while (result.wait_for(wait) == std::future_status::timeout) {
        wait = waitBeforeGivingUp();
        if (wait.count() > 0)
            continue;
        if (writer->giveUp(*record))
            return kvOperationLogLockedWarning();
        break;  // being written now: its result follows
    }
    return result.get().problem;
}

void KvOperationLog::appendLater(const KvOperationOutcome& outcome, const QDateTime& time, const QJsonObject& extra,
                                 QObject* context, std::function<void(const KvLogAppend&)> done)
{
    if (!callers) {
        callers = std::make_unique<Callers>();
        callers->relay = std::make_unique<KvLogRelay>([this] { deliverAnswers(); });
        std::lock_guard<std::mutex> lock(writer->mutex);
        writer->relay = callers->relay.get();
    }
    // The writer answers through the relay, keyed by the record; the answer
    // is taken there only once this call has returned to the event loop.
    Writer* answering = writer.get();
    const std::shared_ptr<Record> record =
        submit(kvOperationLogLine(outcome, time, extra),
               [answering](const Record* self, const KvLogAppend& result) { answering->answerLater(self, result); });
    callers->waiting[record.get()] = Callers::Waiting{record, context, std::move(done)};
    giveUpAfter(std::chrono::milliseconds(lockWaitMs), record.get());
}

void KvOperationLog::giveUpAfter(std::chrono::milliseconds wait, const Record* record)
{
    QTimer::singleShot(wait, callers->relay.get(), [this, record] { giveUpWaiting(record); });
}

std::chrono::milliseconds KvOperationLog::waitBeforeGivingUp() const
{
    // The writer is moving: a record waits its turn, a whole lock wait from
    // the writer's last step.
    const std::chrono::milliseconds lockWait(lockWaitMs);
    return std::max(lockWait - writer->stalledFor(), std::chrono::milliseconds(0));
}

void KvOperationLog::deliverAnswers()
{
    std::deque<std::pair<const Record*, KvLogAppend>> answers;
    {
        std::lock_guard<std::mutex> lock(writer->mutex);
        answers.swap(writer->answers);
    }
    for (const auto& [record, result] : answers)
        answer(record, result);
}

void KvOperationLog::giveUpWaiting(const Record* record)
{
    const auto waiting = callers->waiting.find(record);
    if (waiting == callers->waiting.end())
        return;
    const std::chrono::milliseconds wait = waitBeforeGivingUp();
    if (wait.count() > 0) {
        giveUpAfter(wait, record);
        return;
    }
    if (!writer->giveUp(*waiting->second.record))
        return;
    KvLogAppend locked;
    locked.locked = true;
    locked.problem = kvOperationLogLockedWarning();
    answer(record, locked);
}

void KvOperationLog::answer(const Record* record, const KvLogAppend& result)
{
    const auto found = callers->waiting.find(record);
    if (found == callers->waiting.end())
        return;
    const Callers::Waiting waiting = std::move(found->second);
    callers->waiting.erase(found);
    if (waiting.context)
        waiting.done(result);
}

#include "KvOperationLog.moc"
