#pragma once
// The record of what was done: one JSON line per operation, appended to a
// log file, so a production line can tell afterwards which printer got which
// firmware. The window and corvane-cli --log write the same lines.
//
// A line: {"time":"2026-12-15T10:22:19.123+01:00","operation":"update",
// "port":"192.0.2.10:5100","printer":"Model X V1.2","files":[{"name":
// "fw.bin","sha256":"..."}],"result":"failed","stage":"transfer",
// "reason":"...","warnings":[]}; "printer" only when the operation
// identified it, "stage" and "reason" only when it did not succeed. A line
// run adds "target" (the printer as the run named it) and "attempt" (1 for
// the first; 0 for a printer the run never reached).
//
// Every program that appends holds the file's lock while it writes, and
// another program may hold it for as long as it likes. So records are
// written on the log's own thread, in the order they were given, and a
// record is given up once that thread has waited lockWaitMs for the lock
// without writing anything: its caller learns so then, whatever the other
// program does, and the record is never written late. Records that only
// wait their turn (a thousand printers ending at once on a busy machine)
// are all written.

#include "KvOperationOutcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// The line for one outcome, without its line end; the extra fields after
// the outcome's own.
QByteArray kvOperationLogLine(const KvOperationOutcome& outcome, const QDateTime& time,
                              const QJsonObject& extra = QJsonObject());

// What the operator is told of a record given up for the lock, beside the
// operation's outcome.
QString kvOperationLogLockedWarning();

// How one append ended.
struct KvLogAppend {
    bool written = false;
    // Given up: another program held the lock longer than the wait.
    bool locked = false;
    // Words for the operator: the locked warning each time; another
    // failure's words once per log, empty for the ones after.
    QString problem;
};

class KvOperationLog {
public:
    static constexpr int kLockWaitMs = 1500;

    explicit KvOperationLog(QString path, int lockWaitMs = kLockWaitMs);
    // Waits for the records given so far, at most the lock wait more; what
    // still waits for the lock then is given up.
    ~KvOperationLog();
    KvOperationLog(const KvOperationLog&) = delete;
    KvOperationLog& operator=(const KvOperationLog&) = delete;

    const QString& path() const { return logPath; }

    // Appends the outcome's line (creating the file and its folder) and
    // waits for it: a record is given up once the log's writer has stayed
    // the whole lock wait on one record (another program keeps the file's
    // lock), never while it waits its turn behind records being written. A
    // log that cannot be written never stops an operation: the words for the
    // operator, or empty (written, or a failure already said).
    QString append(const KvOperationOutcome& outcome, const QDateTime& time = QDateTime::currentDateTime(),
                   const QJsonObject& extra = QJsonObject());
    // The same without waiting: done runs on context's thread once the
    // record is written, has failed or is given up (as append() gives up);
    // never once context is gone.
    void appendLater(const KvOperationOutcome& outcome, const QDateTime& time, const QJsonObject& extra,
                     QObject* context, std::function<void(const KvLogAppend&)> done);

private:
    struct Record;
    struct Writer;
    struct Callers;

    std::shared_ptr<Record> submit(const QByteArray& line,
                                   std::function<void(const Record* self, const KvLogAppend&)> settle);
    // On the callers' thread: the answers the writer has left, each to its
    // caller; a record waited for too long, given up.
    void deliverAnswers();
    void giveUpWaiting(const Record* record);
    void giveUpAfter(std::chrono::milliseconds wait, const Record* record);
    // How much longer a record may wait before it is given up: none once
    // the writer has stayed the whole lock wait on one record.
    std::chrono::milliseconds waitBeforeGivingUp() const;
    void answer(const Record* record, const KvLogAppend& result);

    QString logPath;
    int lockWaitMs;
    std::shared_ptr<Writer> writer;
    std::unique_ptr<Callers> callers;  // of appendLater()
};
