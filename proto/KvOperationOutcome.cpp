#include "KvOperationOutcome.h"

namespace {

// How the final line names each operation.
QString displayName(KvOperation operation)
{
    switch (operation) {
    case KvOperation::Test:
        return QStringLiteral("Communication Test");
    case KvOperation::Boot:
        return QStringLiteral("Stop at Boot");
    case KvOperation::Read:
        return QStringLiteral("Read");
    case KvOperation::Update:
        return QStringLiteral("Update");
    case KvOperation::Fonts:
        return QStringLiteral("Font Download");
    }
    return QString();
}

QString endingLine(const KvOperationOutcome& outcome, const QString& verb)
{
    QString line = displayName(outcome.operation) + QLatin1Char(' ') + verb;
    if (outcome.hasTransferPosition())
        line += QStringLiteral(" at ") + kvOutcomePercentText(outcome);
    return line;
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
        lines << endingLine(outcome, QStringLiteral("Cancelled"));
        break;
    case KvOutcomeResult::Failed:
        if (outcome.stage == KvOutcomeStage::Open)
            lines << QStringLiteral("Open Port Failed ") + outcome.port + QStringLiteral(": ") + outcome.reason;
        else
            lines << endingLine(outcome, QStringLiteral("Failed")) + QStringLiteral(": ") + outcome.reason;
        break;
    case KvOutcomeResult::NotRun:
        lines << displayName(outcome.operation) + QStringLiteral(" Not Run: ") + outcome.reason;
        break;
    }
    for (const QString& warning : outcome.warnings)
        lines << QStringLiteral("Warning: ") + warning;
    return lines;
}

void kvRegisterOutcomeMetaType()
{
    qRegisterMetaType<KvOperationOutcome>("KvOperationOutcome");
}
