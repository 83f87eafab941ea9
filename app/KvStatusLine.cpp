#include "KvStatusLine.h"

#include "KvOperationOutcome.h"
#include "KvWindowTexts.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QTime>

namespace {

QString separator()
{
    return QStringLiteral(" - ");
}

}  // namespace

KvStatusLine::KvStatusLine(const KvStatusLineWidgets& widgets_, QObject* parent)
    : QObject(parent), widgets(widgets_)
{
    // The status line shows printers' and files' own texts: never as markup.
    widgets.message->setTextFormat(Qt::PlainText);
    widgets.time->setTextFormat(Qt::PlainText);
    // Its width comes from the window, never from the text it shows.
    widgets.message->setSizePolicy(QSizePolicy::Ignored, widgets.message->sizePolicy().verticalPolicy());
    widgets.message->setMinimumWidth(0);
    widgets.message->installEventFilter(this);
    // A failure is said with a word beside the status line as well as with
    // colour, so it stands out without relying on colour alone.
    widgets.verdict->setStyleSheet(QStringLiteral(
        "QLabel { color: white; background-color: #b71c1c; font-weight: bold; padding: 0px 4px; }"));
    showVerdict(false);
    hideProgress();
}

void KvStatusLine::say(const QString& text)
{
    widgets.time->setText(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")));
    statusText = text;
    widgets.message->setToolTip(kvPlainTooltip(text));
    showText();
}

void KvStatusLine::sayBeside(const QString& addition)
{
    say(statusText + separator() + addition);
}

QString KvStatusLine::text() const
{
    return statusText;
}

bool KvStatusLine::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == widgets.message && event->type() == QEvent::Resize)
        showText();
    return QObject::eventFilter(watched, event);
}

void KvStatusLine::showText()
{
    // Elided to the label's width: a long port name or message must not
    // widen the window. Its end goes, never its start, which says how the
    // operation ended. The tool tip holds the whole text.
    QLabel* label = widgets.message;
    label->setText(label->fontMetrics().elidedText(statusText, Qt::ElideRight, label->width()));
}

void KvStatusLine::showVerdict(bool failed)
{
    widgets.verdict->setVisible(failed);
    widgets.message->setStyleSheet(failed ? QStringLiteral("QLabel { color: #b71c1c; }") : QString());
}

void KvStatusLine::showProgress(quint32 done, quint32 total)
{
    QProgressBar* bar = widgets.progress;
    // Hundredths of a percent, as the percentage texts count; nothing to
    // move is done.
    const int value = total == 0 ? bar->maximum() : int(uint64_t(done) * uint64_t(bar->maximum()) / total);
    bar->show();
    bar->setValue(value);
}

void KvStatusLine::hideProgress()
{
    widgets.progress->hide();
    widgets.progress->reset();
}

void KvStatusLine::showOutcome(const KvOperationOutcome& outcome)
{
    showOutcomeLines(outcome);
    showVerdict(outcome.result == KvOutcomeResult::Failed);
}

void KvStatusLine::showOutcomeLines(const KvOperationOutcome& outcome)
{
    // A transfer that did not finish keeps its bar where it stopped; the
    // next operation hides it.
    if (outcome.succeeded() || !outcome.hasTransferPosition())
        hideProgress();
    else
        showProgress(outcome.done, outcome.total);
    const QStringList lines = kvOutcomeLines(outcome);
    if (lines.isEmpty())
        return;
    // After a success the operation's own success line stays, its warnings
    // beside it; an apply's success has a line of its own that says which
    // kind it was (verified, unchanged, a check's plan).
    const bool keepsLastMessage = outcome.succeeded() && outcome.operation != KvOperation::Apply;
    const QString shown = keepsLastMessage ? statusText + separator() + lines.join(separator())
                                           : lines.join(separator());
    say(shown);
}
