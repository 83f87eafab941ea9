/*
 * Turns the events of a line run into output in four forms: prefixed lines, failures only, a table
 * redrawn in place, and JSON lines. Each form sends its bytes through writeTo(), which keeps the
 * words for the first failed write in lost, and finish() gives true only while that text is empty.
 * The run's events come first and finish() last, because the table and the JSON form remember what
 * they have already shown. Text that may hold a printer's bytes goes through kvCliTextSafe(),
 * while the JSON form leaves the escaping to QJsonDocument.
 */
#include "KvCliLineReport.h"

#include "KvCliConsole.h"
#include "KvCliOutput.h"
#include "KvCliReport.h"

#include <QJsonDocument>

namespace {

QString prefixed(const KvTargetStatus& status, const QString& text)
{
    // Names, identifications and messages may carry a printer's own bytes.
    return kvCliTextSafe(QLatin1Char('[') + status.target.label() + QStringLiteral("] ") + text);
}

// Cut to width characters, the end replaced by "~" when it was longer.
QString fitted(const QString& text, int width)
{
    if (text.size() <= width)
        return text.leftJustified(width);
    // Width 14 and a text of 20 characters give its first 13 and "~", so a cut column is exactly
    // as wide as a padded one.
    return text.left(width - 1) + QLatin1Char('~');
}

QString percentText(const KvTargetStatus& status)
{
    // A total of 0 has no progress to divide by: a printer that succeeded without any shows
    // 100.00%, and the others leave the column blank.
    if (status.total == 0)
        return status.state == KvTargetState::Succeeded ? QStringLiteral("100.00%") : QString();
    return QString::asprintf("%.2f%%", status.done * 100.0 / status.total);
}

KvCliOutcome cliOutcomeOf(KvCliCommand command, const KvTargetStatus& status)
{
    KvCliOutcome outcome;
    outcome.command = command;
    outcome.hasOperation = true;
    outcome.operation = status.outcome;
    outcome.cancelled = status.outcome.result == KvOutcomeResult::Cancelled;
    outcome.exitStatus = status.outcome.succeeded() ? 0 : 1;
    return outcome;
}

}  // namespace

bool KvCliLineReport::writeTo(std::FILE* stream, const QByteArray& text)
{
    // fwrite() may only fill the stream's buffer; the flush makes a full disk or a departed reader
    // show up in this call, not later when nobody checks.
    const bool written = std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream)
                             == static_cast<size_t>(text.size())
                         && std::fflush(stream) == 0;
    // Only the first failure goes on to set the text and call back. A later write that works
    // returns true although something was lost before, which is why each finish() also looks at
    // lostOutput().
    if (written || !lost.isEmpty())
        return written;
    lost = QStringLiteral("the results could not be written to %1")
               .arg(stream == stdout ? QStringLiteral("standard output") : QStringLiteral("standard error"));
    // The text is set before the call, so a callback that itself writes to the broken stream comes
    // back through the test above instead of calling itself again.
    if (onLost)
        onLost(lost);
    return false;
}

void KvCliLineReport::whenOutputLost(std::function<void(const QString&)> then)
{
    onLost = std::move(then);
    // A complaint during the search can fail before the run's callback is connected; this call
    // makes up for it. An empty function only disconnects.
    if (!lost.isEmpty() && onLost)
        onLost(lost);
}

QString kvCliLineSummaryText(const KvLineSummary& summary)
{
    if (summary.operation == KvOperation::Apply)
        return QStringLiteral("%1 succeeded (%2 verified, %3 unchanged), %4 refused, %5 failed, %6 cancelled, "
                              "%7 not run \u00b7 %8")
            .arg(summary.succeeded)
            .arg(summary.verified)
            .arg(summary.unchanged)
            .arg(summary.refused)
            .arg(summary.failed)
            .arg(summary.cancelled)
            .arg(summary.notRun)
            .arg(kvLineElapsedText(summary.elapsedMs));
    return QStringLiteral("%1 succeeded, %2 failed, %3 cancelled, %4 not run \u00b7 %5")
        .arg(summary.succeeded)
        .arg(summary.failed)
        .arg(summary.cancelled)
        .arg(summary.notRun)
        .arg(kvLineElapsedText(summary.elapsedMs));
}

QString kvCliTargetEndText(const KvTargetStatus& status)
{
    const KvOperationOutcome& outcome = status.outcome;
    QString text = status.target.label() + QStringLiteral(": ") + kvTargetStateName(status.state);
    // Stage and reason are each left out when the outcome has none, so no dangling " at " or ": "
    // appears.
    if (outcome.stage != KvOutcomeStage::None)
        text += QStringLiteral(" at ") + kvOutcomeStageName(outcome.stage);
    if (!outcome.reason.isEmpty())
        text += QStringLiteral(": ") + outcome.reason;
    return kvCliTextSafe(text);
}

// ---------------------------------------------------------------- prefixed

KvCliLinePrefixedReport::KvCliLinePrefixedReport(std::FILE* stream_) : stream(stream_) {}

bool KvCliLinePrefixedReport::writeLine(const QString& line)
{
    return writeTo(stream, kvCliEncode(line) + '\n');
}

void KvCliLinePrefixedReport::message(const KvTargetStatus& status, const QString& text)
{
    writeLine(prefixed(status, text));
}

void KvCliLinePrefixedReport::attemptEnded(const KvTargetStatus& status, const KvOperationOutcome& outcome)
{
    // Written for each attempt, retries included, so targetEnded() has nothing left to add in this
    // form.
    for (const QString& line : kvOutcomeLines(outcome))
        writeLine(prefixed(status, line));
}

void KvCliLinePrefixedReport::complaint(const QString& text)
{
    writeLine(QStringLiteral("corvane-cli: ") + kvCliTextSafe(text));
}

void KvCliLinePrefixedReport::writeSummary(const KvLineRun& run, const KvLineSummary& summary)
{
    for (int i = 0; i < run.count(); ++i)
        if (run.status(i).state != KvTargetState::Succeeded)
            writeLine(kvCliTargetEndText(run.status(i)));
    writeLine(kvCliLineSummaryText(summary));
}

bool KvCliLinePrefixedReport::finish(const KvLineRun& run, const KvLineSummary& summary)
{
    writeSummary(run, summary);
    // False also when an earlier line was lost and the summary itself was written.
    return lostOutput().isEmpty();
}

// ---------------------------------------------------------------- quiet

void KvCliLineQuietReport::targetEnded(const KvLineRun& run, int index)
{
    const KvTargetStatus& status = run.status(index);
    // Judged when the printer ends, not after each attempt, so a failure that a retry made good
    // stays silent.
    if (status.outcome.succeeded())
        return;
    for (const QString& line : kvOutcomeLines(status.outcome))
        writeLine(prefixed(status, line));
}

// ---------------------------------------------------------------- table

KvCliLineTableReport::KvCliLineTableReport(std::FILE* stream) : KvCliLinePrefixedReport(stream) {}

QString KvCliLineTableReport::rowText(const KvTargetStatus& status)
{
    // The attempt number shows only from the second attempt on and while the printer is not final,
    // as in " #2" after the state.
    const QString state = status.attempts > 1 && !status.isFinal()
                              ? kvTargetStateName(status.state) + QStringLiteral(" #") + QString::number(status.attempts)
                              : kvTargetStateName(status.state);
    // The columns take 22 + 20 + 14 + 7 + 10 characters and 4 blanks, 77 in all. draw() moves up
    // one screen row per printer, so a row must not wrap.
    return kvCliTextSafe(fitted(status.target.label(), 22) + QLatin1Char(' ') + fitted(status.printer, 20)
                         + QLatin1Char(' ') + fitted(state, 14) + QLatin1Char(' ')
                         + percentText(status).rightJustified(7) + QLatin1Char(' ')
                         + kvCliRateText(status.bytesPerSecond).rightJustified(10));
}

void KvCliLineTableReport::draw(const KvLineRun& run)
{
    // Cursor movement and rows are gathered into one write. After 3 rows the text starts with
    // ESC[3A, which moves the cursor up 3 rows.
    QByteArray text;
    // Back to the table's first row, then every row over its old one.
    if (rowsDrawn > 0)
        text += "\x1b[" + QByteArray::number(rowsDrawn) + 'A';
    // ESC[K clears what a longer old row left behind, and the line feed parks the cursor below the
    // table, where the next draw counts from.
    for (int i = 0; i < run.count(); ++i)
        text += '\r' + kvCliEncode(rowText(run.status(i))) + "\x1b[K\n";
    rowsDrawn = run.count();
    writeTo(stream, text);
    sinceDrawn.start();
}

void KvCliLineTableReport::changed(const KvLineRun& run, int)
{
    // The timer is invalid until the first draw, so the first change shows at once. A change 40 ms
    // after a draw is skipped but not lost, since any later draw writes all rows from the run.
    if (!sinceDrawn.isValid() || sinceDrawn.hasExpired(kRedrawMs))
        draw(run);
}

void KvCliLineTableReport::targetEnded(const KvLineRun& run, int index)
{
    // An end is always shown, even inside the pause between redraws; the
    // next change or the summary draws any row skipped meanwhile.
    (void)index;
    draw(run);
}

void KvCliLineTableReport::complaint(const QString& text)
{
    // Below the table, which is then drawn anew underneath.
    KvCliLinePrefixedReport::complaint(text);
    // The old table stays above the complaint; a count of 0 keeps the next draw from moving up
    // over it.
    rowsDrawn = 0;
}

bool KvCliLineTableReport::finish(const KvLineRun& run, const KvLineSummary& summary)
{
    draw(run);
    writeSummary(run, summary);
    return lostOutput().isEmpty();
}

// ---------------------------------------------------------------- JSON

KvCliLineJsonReport::KvCliLineJsonReport(std::FILE* results_, KvCliCommand command_)
    : results(results_), command(command_)
{
}

bool KvCliLineJsonReport::write(const QJsonObject& object)
{
    // Compact JSON holds no line feed of its own, so one line is one object. It is already UTF-8
    // and needs no kvCliEncode().
    return writeTo(results, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void KvCliLineJsonReport::message(const KvTargetStatus& status, const QString& text)
{
    write({{"type", "message"}, {"target", status.target.label()}, {"text", text}});
}

void KvCliLineJsonReport::changed(const KvLineRun& run, int index)
{
    const KvTargetStatus& status = run.status(index);
    shownDone.resize(static_cast<size_t>(run.count()), 0);
    // Changes of state or rate alone write nothing here. After a retry, progress falling from 500
    // to 0 differs from the last value and is written.
    if (status.total == 0 || status.done == shownDone[static_cast<size_t>(index)])
        return;
    shownDone[static_cast<size_t>(index)] = status.done;
    QJsonObject progress = KvCliJsonReport::progressObject(status.done, status.total);
    progress.insert("target", status.target.label());
    write(progress);
}

QJsonObject KvCliLineJsonReport::resultObject(KvCliCommand command, const KvTargetStatus& status)
{
    QJsonObject fields{{"target", status.target.label()}, {"kind", status.target.kindName()},
                       {"attempts", status.attempts}};
    if (!status.outcome.printer.isEmpty())
        fields.insert("printer", status.outcome.printer);
    if (!status.readFile.isEmpty())
        fields.insert("output", status.readFile);
    return KvCliJsonReport::resultObject(cliOutcomeOf(command, status), fields);
}

QJsonObject KvCliLineJsonReport::summaryObject(KvCliCommand command, const KvLineSummary& summary, int targets)
{
    const int exitStatus = summary.allSucceeded() ? 0 : 1;
    QJsonObject object{{"type", "summary"},       {"command", kvCliCommandName(command)},
                       {"targets", targets},      {"succeeded", summary.succeeded},
                       {"failed", summary.failed}, {"cancelled", summary.cancelled},
                       {"not_run", summary.notRun}, {"elapsed_ms", summary.elapsedMs},
                       {"success", exitStatus == 0}, {"exit_status", exitStatus}};
    // These three counts exist only for apply, so readers of other commands' summaries must not
    // expect the keys.
    if (summary.operation == KvOperation::Apply) {
        object.insert("refused", summary.refused);
        object.insert("verified", summary.verified);
        object.insert("unchanged", summary.unchanged);
    }
    return object;
}

void KvCliLineJsonReport::targetEnded(const KvLineRun& run, int index)
{
    write(resultObject(command, run.status(index)));
}

void KvCliLineJsonReport::complaint(const QString& text)
{
    write({{"type", "error"}, {"text", text}});
}

bool KvCliLineJsonReport::finish(const KvLineRun& run, const KvLineSummary& summary)
{
    return write(summaryObject(command, summary, run.count())) && lostOutput().isEmpty();
}
