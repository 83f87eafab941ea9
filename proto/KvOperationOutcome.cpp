#include "KvOperationOutcome.h"

#include <QCoreApplication>
#include <QJsonArray>

namespace {

// The window shows these lines in its own language; the command line, which
// installs no translation, and the records keep them in English.
// How the final line names each operation.
QString displayName(KvOperation operation)
{
    switch (operation) {
    case KvOperation::Test:
        return QCoreApplication::translate("KvOperationOutcome", "Communication Test");
    case KvOperation::Boot:
        return QCoreApplication::translate("KvOperationOutcome", "Stop at Boot");
    case KvOperation::Read:
        return QCoreApplication::translate("KvOperationOutcome", "Read");
    case KvOperation::Update:
        return QCoreApplication::translate("KvOperationOutcome", "Update");
    case KvOperation::Fonts:
        return QCoreApplication::translate("KvOperationOutcome", "Font Download");
    }
    return QString();
}

QString cancelledLine(const KvOperationOutcome& outcome)
{
    const QString name = displayName(outcome.operation);
    if (outcome.hasTransferPosition())
        return QCoreApplication::translate("KvOperationOutcome", "%1 Cancelled at %2")
            .arg(name, kvOutcomePercentText(outcome));
    return QCoreApplication::translate("KvOperationOutcome", "%1 Cancelled").arg(name);
}

QString failedLine(const KvOperationOutcome& outcome)
{
    if (outcome.stage == KvOutcomeStage::Open)
        return QCoreApplication::translate("KvOperationOutcome", "Open Port Failed %1: %2")
            .arg(outcome.port, outcome.reason);
    const QString name = displayName(outcome.operation);
    if (outcome.hasTransferPosition())
        return QCoreApplication::translate("KvOperationOutcome", "%1 Failed at %2: %3")
            .arg(name, kvOutcomePercentText(outcome), outcome.reason);
    return QCoreApplication::translate("KvOperationOutcome", "%1 Failed: %2").arg(name, outcome.reason);
}

}  // namespace

QString kvOperationName(KvOperation operation)
{
    switch (operation) {
    case KvOperation::Test:
        return QStringLiteral("test");
    case KvOperation::Boot:
        return QStringLiteral("boot");
    case KvOperation::Read:
        return QStringLiteral("read");
    case KvOperation::Update:
        return QStringLiteral("update");
    case KvOperation::Fonts:
        return QStringLiteral("fonts");
    }
    return QString();
}

QString kvOutcomeResultName(KvOutcomeResult result)
{
    switch (result) {
    case KvOutcomeResult::Succeeded:
        return QStringLiteral("succeeded");
    case KvOutcomeResult::Failed:
        return QStringLiteral("failed");
    case KvOutcomeResult::Cancelled:
        return QStringLiteral("cancelled");
    case KvOutcomeResult::NotRun:
        return QStringLiteral("not-run");
    }
    return QString();
}

QString kvOutcomeStageName(KvOutcomeStage stage)
{
    switch (stage) {
    case KvOutcomeStage::None:
        return QString();
    case KvOutcomeStage::Request:
        return QStringLiteral("request");
    case KvOutcomeStage::File:
        return QStringLiteral("file");
    case KvOutcomeStage::Open:
        return QStringLiteral("open");
    case KvOutcomeStage::Exchange:
        return QStringLiteral("exchange");
    case KvOutcomeStage::RateSwitch:
        return QStringLiteral("rate-switch");
    case KvOutcomeStage::Start:
        return QStringLiteral("start");
    case KvOutcomeStage::Transfer:
        return QStringLiteral("transfer");
    case KvOutcomeStage::Finish:
        return QStringLiteral("finish");
    case KvOutcomeStage::Output:
        return QStringLiteral("output");
    }
    return QString();
}

QString kvOutcomePercentText(const KvOperationOutcome& outcome)
{
    const double percent = outcome.total == 0 ? 100.0 : outcome.done * 100.0 / outcome.total;
    return QString::asprintf("%.2f%%", percent);
}

QStringList kvOutcomeLines(const KvOperationOutcome& outcome)
{
    QStringList lines;
    switch (outcome.result) {
    case KvOutcomeResult::Succeeded:
        break;
    case KvOutcomeResult::Cancelled:
        lines << cancelledLine(outcome);
        break;
    case KvOutcomeResult::Failed:
        lines << failedLine(outcome);
        break;
    case KvOutcomeResult::NotRun:
        lines << QCoreApplication::translate("KvOperationOutcome", "%1 Not Run: %2")
                     .arg(displayName(outcome.operation), outcome.reason);
        break;
    }
    for (const QString& warning : outcome.warnings)
        lines << QCoreApplication::translate("KvOperationOutcome", "Warning: %1").arg(warning);
    return lines;
}

void kvRegisterOutcomeMetaType()
{
    qRegisterMetaType<KvOperationOutcome>("KvOperationOutcome");
}

void kvInsertOutcomeFields(QJsonObject* object, const KvOperationOutcome& outcome, const KvOutcomeJsonStyle& style)
{
    object->insert(QLatin1String(style.resultKey), kvOutcomeResultName(outcome.result));
    if (outcome.stage != KvOutcomeStage::None)
        object->insert(QStringLiteral("stage"), kvOutcomeStageName(outcome.stage));
    if (!outcome.reason.isEmpty())
        object->insert(QStringLiteral("reason"), outcome.reason);
    if (style.transferPosition && outcome.total != 0) {
        object->insert(QStringLiteral("transfer_done"), static_cast<qint64>(outcome.done));
        object->insert(QStringLiteral("transfer_total"), static_cast<qint64>(outcome.total));
    }
    object->insert(QStringLiteral("warnings"), QJsonArray::fromStringList(outcome.warnings));
}
