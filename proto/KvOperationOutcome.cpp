/*
 * Turns the record of an ended printer operation into two forms: translated lines for an operator,
 * and JSON fields with fixed English names for scripts and logs. kvOutcomeLines() picks a line
 * builder by the outcome's result, and the builders share displayName() and
 * kvOutcomePercentText(). kvInsertOutcomeFields() takes its words from the untranslated name
 * functions instead, so a change of language never alters a record. Nothing here keeps state; each
 * text is worked out from the outcome passed in.
 */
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
    case KvOperation::Apply:
        return QCoreApplication::translate("KvOperationOutcome", "Apply Package");
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new operation lacks its name here.
    return QString();
}

QString cancelledLine(const KvOperationOutcome& outcome)
{
    const QString name = displayName(outcome.operation);
    // A position counts only if the transfer itself was cut short: 1 of 8 bytes done gives "Read
    // Cancelled at 12.50%", while a cancel at any other stage gives "Read Cancelled".
    if (outcome.hasTransferPosition())
        return QCoreApplication::translate("KvOperationOutcome", "%1 Cancelled at %2")
            .arg(name, kvOutcomePercentText(outcome));
    return QCoreApplication::translate("KvOperationOutcome", "%1 Cancelled").arg(name);
}

QString failedLine(const KvOperationOutcome& outcome)
{
    // The one failure told by its port and not by its operation.
    if (outcome.stage == KvOutcomeStage::Open)
        return QCoreApplication::translate("KvOperationOutcome", "Open Port Failed %1: %2")
            .arg(outcome.port, outcome.reason);
    const QString name = displayName(outcome.operation);
    if (outcome.hasTransferPosition())
        return QCoreApplication::translate("KvOperationOutcome", "%1 Failed at %2: %3")
            .arg(name, kvOutcomePercentText(outcome), outcome.reason);
    // Both texts go into a single arg() call, so a "%1" inside the reason stays as it is; chained
    // calls would substitute into it.
    return QCoreApplication::translate("KvOperationOutcome", "%1 Failed: %2").arg(name, outcome.reason);
}

// The line of an apply that succeeded: which kind of success it was.
QString appliedLine(const KvOperationOutcome& outcome)
{
    const KvApplyResult& apply = outcome.apply;
    // Tested before changed, because a check writes nothing: a plan of "write" would otherwise be
    // told as "Package Unchanged".
    if (!apply.plan.isEmpty())
        return QCoreApplication::translate("KvOperationOutcome", "Package Check: %1")
            .arg(apply.plan == QLatin1String("write")
                     ? QCoreApplication::translate("KvOperationOutcome", "would write %1 over %2")
                           .arg(apply.packageVersion, outcome.printer)
                     : outcome.reason);
    if (!apply.changed)
        return QCoreApplication::translate("KvOperationOutcome", "Package Unchanged: %1").arg(outcome.reason);
    // Comes before the restart test: an apply that restarted the printer and also wrote fonts
    // without reading them back must not be told as verified.
    if (apply.fontsUnverified)
        return QCoreApplication::translate("KvOperationOutcome", "Package Written: the fonts were written, not verified");
    if (!apply.printerAfter.isEmpty())
        return QCoreApplication::translate("KvOperationOutcome", "Package Verified: the printer restarted as %1")
            .arg(apply.printerAfter);
    // Left over here is a change without a restart and without unverified fonts, so fonts alone
    // were written.
    return QCoreApplication::translate("KvOperationOutcome", "Package Verified: the fonts read back as written");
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
    case KvOperation::Apply:
        return QStringLiteral("apply");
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
    case KvOutcomeResult::Refused:
        return QStringLiteral("refused");
    }
    return QString();
}

// None gives an empty text, which kvInsertOutcomeFields() never writes, since it leaves the stage
// out for None.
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
    case KvOutcomeStage::Identify:
        return QStringLiteral("identify");
    case KvOutcomeStage::Model:
        return QStringLiteral("model");
    case KvOutcomeStage::Requires:
        return QStringLiteral("requires");
    case KvOutcomeStage::Downgrade:
        return QStringLiteral("downgrade");
    case KvOutcomeStage::Confirm:
        return QStringLiteral("confirm");
    case KvOutcomeStage::Verify:
        return QStringLiteral("verify");
    }
    return QString();
}

QString kvOutcomePercentText(const KvOperationOutcome& outcome)
{
    // A total of 0 counts as complete, which avoids dividing by zero. Multiplying by 100.0 moves
    // the sum to double; in 32 bits, done * 100 would wrap from 42,949,673 bytes on. Example: 3 of
    // 8 gives 37.5, shown as "37.50%".
    const double percent = outcome.total == 0 ? 100.0 : outcome.done * 100.0 / outcome.total;
    return QString::asprintf("%.2f%%", percent);
}

QStringList kvOutcomeLines(const KvOperationOutcome& outcome)
{
    QStringList lines;
    switch (outcome.result) {
    case KvOutcomeResult::Succeeded:
        // The other operations add no line for a success, so their list holds warnings at most.
        if (outcome.operation == KvOperation::Apply)
            lines << appliedLine(outcome);
        break;
    case KvOutcomeResult::Refused:
        lines << QCoreApplication::translate("KvOperationOutcome", "%1 Refused: %2")
                     .arg(displayName(outcome.operation), outcome.reason);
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
    // Warnings follow whatever the result was, after its line if it has one.
    for (const QString& warning : outcome.warnings)
        lines << QCoreApplication::translate("KvOperationOutcome", "Warning: %1").arg(warning);
    return lines;
}

// Queued connections made by signature text look the type up by this name, so call this before
// making them.
void kvRegisterOutcomeMetaType()
{
    qRegisterMetaType<KvOperationOutcome>("KvOperationOutcome");
}

namespace {

void insertApplyFields(QJsonObject* object, const KvOperationOutcome& outcome)
{
    const KvApplyResult& apply = outcome.apply;
    object->insert(QStringLiteral("package"),
                   QJsonObject{{"name", apply.packageName}, {"version", apply.packageVersion}});
    // Both identifications are written even when empty, so a reader finds the two keys in every
    // apply's record.
    object->insert(QStringLiteral("identification_before"), outcome.printer);
    object->insert(QStringLiteral("identification_after"), apply.printerAfter);
    object->insert(QStringLiteral("changed"), apply.changed);
    object->insert(QStringLiteral("verified"), apply.verified);
    if (!apply.plan.isEmpty())
        object->insert(QStringLiteral("plan"), apply.plan);
    // A wait of 0 ms is a real measurement and is kept; only the negative "no wait" mark is left
    // out.
    if (apply.restartWaitMs >= 0)
        object->insert(QStringLiteral("restart_wait_ms"), apply.restartWaitMs);
}

}  // namespace

// Adds to an object the caller may already have filled; a key of the same name is replaced.
void kvInsertOutcomeFields(QJsonObject* object, const KvOperationOutcome& outcome, const KvOutcomeJsonStyle& style)
{
    object->insert(QLatin1String(style.resultKey), kvOutcomeResultName(outcome.result));
    if (outcome.stage != KvOutcomeStage::None)
        object->insert(QStringLiteral("stage"), kvOutcomeStageName(outcome.stage));
    if (!outcome.reason.isEmpty())
        object->insert(QStringLiteral("reason"), outcome.reason);
    // Looks at total alone, unlike hasTransferPosition(), so the position is also recorded after a
    // success or a failure in a later stage such as Finish.
    if (style.transferPosition && outcome.total != 0) {
        // Widened to qint64 because QJsonValue has no unsigned constructor, and an int would turn
        // negative above 2,147,483,647.
        object->insert(QStringLiteral("transfer_done"), static_cast<qint64>(outcome.done));
        object->insert(QStringLiteral("transfer_total"), static_cast<qint64>(outcome.total));
    }
    // Written even without warnings, as an empty array.
    object->insert(QStringLiteral("warnings"), QJsonArray::fromStringList(outcome.warnings));
    if (outcome.operation == KvOperation::Apply)
        insertApplyFields(object, outcome);
}
