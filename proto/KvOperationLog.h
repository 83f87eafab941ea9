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

#include "KvOperationOutcome.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

// The line for one outcome, without its line end; the extra fields after
// the outcome's own.
QByteArray kvOperationLogLine(const KvOperationOutcome& outcome, const QDateTime& time,
                              const QJsonObject& extra = QJsonObject());

class KvOperationLog {
public:
    explicit KvOperationLog(QString path);

    const QString& path() const { return logPath; }

    // Appends the outcome's line (creating the file and its folder). A log
    // that cannot be written never stops an operation: the first failure is
    // returned once as words for the operator, every later one quietly.
    QString append(const KvOperationOutcome& outcome, const QDateTime& time = QDateTime::currentDateTime(),
                   const QJsonObject& extra = QJsonObject());

private:
    QString logPath;
    bool failureReported = false;
};
