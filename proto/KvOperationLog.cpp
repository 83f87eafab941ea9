#include "KvOperationLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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

// Appends one whole line; false with the system's words when it could not.
bool appendLine(const QString& path, const QByteArray& line, QString* problem)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        *problem = file.errorString();
        return false;
    }
    if (file.write(line + '\n') != line.size() + 1 || !file.flush()) {
        *problem = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

QByteArray kvOperationLogLine(const KvOperationOutcome& outcome, const QDateTime& time)
{
    // With the offset from UTC, so lines from several machines compare.
    const QDateTime stamped = time.toOffsetFromUtc(time.offsetFromUtc());
    QJsonObject line{{"time", stamped.toString(Qt::ISODateWithMs)},
                     {"operation", kvOperationName(outcome.operation)},
                     {"port", outcome.port},
                     {"files", fileEntries(outcome)},
                     {"result", kvOutcomeResultName(outcome.result)},
                     {"warnings", QJsonArray::fromStringList(outcome.warnings)}};
    if (!outcome.printer.isEmpty())
        line.insert("printer", outcome.printer);
    if (outcome.stage != KvOutcomeStage::None)
        line.insert("stage", kvOutcomeStageName(outcome.stage));
    if (!outcome.reason.isEmpty())
        line.insert("reason", outcome.reason);
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

KvOperationLog::KvOperationLog(QString path) : logPath(std::move(path)) {}

QString KvOperationLog::append(const KvOperationOutcome& outcome, const QDateTime& time)
{
    QString problem;
    if (appendLine(logPath, kvOperationLogLine(outcome, time), &problem) || failureReported)
        return QString();
    failureReported = true;
    return QStringLiteral("operation log not written: %1: %2").arg(logPath, problem);
}
