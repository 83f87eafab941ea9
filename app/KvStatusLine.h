#pragma once
// The window's status line: the latest message with the time it arrived, a
// word that marks a failure, and the bar of the transfer that runs. It takes
// over the form's own labels and bar.

#include <QObject>
#include <QString>

class QEvent;
class QLabel;
class QProgressBar;
struct KvOperationOutcome;

// The form's widgets the status line shows itself in.
struct KvStatusLineWidgets {
    QLabel* message = nullptr;
    QLabel* time = nullptr;
    QLabel* verdict = nullptr;
    QProgressBar* progress = nullptr;
};

class KvStatusLine : public QObject {
    Q_OBJECT

public:
    KvStatusLine(const KvStatusLineWidgets& widgets, QObject* parent);

    // Shows `text` as the latest message, stamped with the time now.
    void say(const QString& text);
    // Adds `addition` beside what the line says now.
    void sayBeside(const QString& addition);
    // The whole text; the label shows it elided to its width.
    QString text() const;

    // Marks the line as a failure's (a word and a colour), or not.
    void showVerdict(bool failed);
    // The bar follows the transfer that runs and is hidden while none does.
    void showProgress(quint32 done, quint32 total);
    void hideProgress();
    // The end of an operation as the operator sees it: a line saying why it
    // did not succeed (or what went wrong beside a success), the bar and the
    // verdict.
    void showOutcome(const KvOperationOutcome& outcome);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showText();
    void showOutcomeLines(const KvOperationOutcome& outcome);

    KvStatusLineWidgets widgets;
    QString statusText;
};
