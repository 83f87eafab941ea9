#include "KvOperationLog.h"

#include "KvRecordFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <string>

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
// The window and any number of corvane-cli runs append to one log at once,
// so the append goes through the shared record file, not a QFile.
bool appendLine(const QString& path, const QByteArray& line, QString* problem)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray record = line + '\n';
    std::string why;
    if (kvAppendRecord(path.toUtf8().constData(), record.constData(), static_cast<std::size_t>(record.size()), &why))
        return true;
    *problem = QString::fromLocal8Bit(why.c_str());
    return false;
}

}  // namespace

QByteArray kvOperationLogLine(const KvOperationOutcome& outcome, const QDateTime& time, const QJsonObject& extra)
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
    for (auto field = extra.begin(); field != extra.end(); ++field)
        line.insert(field.key(), field.value());
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

KvOperationLog::KvOperationLog(QString path) : logPath(std::move(path)) {}

QString KvOperationLog::append(const KvOperationOutcome& outcome, const QDateTime& time, const QJsonObject& extra)
{
    QString problem;
    if (appendLine(logPath, kvOperationLogLine(outcome, time, extra), &problem) || failureReported)
        return QString();
    failureReported = true;
    return QStringLiteral("operation log not written: %1: %2").arg(logPath, problem);
}
