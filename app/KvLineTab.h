#pragma once
// The window's Line tab: one operation on many printers at once. A table of
// printers (kind, name, whether each runs), buttons that run a test,
// an update, a font download or a firmware package's apply (or its check)
// on every checked row through a KvLineRun, and one summary line.
// Scheduling, identification, outcomes and records are the run's; the tab
// only turns them into rows.

#include "KvLineRun.h"
#include "KvLineTabSources.h"
#include "KvPackage.h"
#include "KvTarget.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QSettings;

QT_BEGIN_NAMESPACE
namespace Ui { class KvLineTab; }
QT_END_NAMESPACE

class KvLineTab : public QWidget {
    Q_OBJECT

public:
    // The tab asks the port panel for the printers its search found, the
    // Font tab for its list and the form for the rest of a job.
    // cancelButton: the window's Cancel, which cancels a running line run.
    KvLineTab(const KvFoundPrinterSource& ports, const KvFontSource& fonts, const KvLineForm& form,
              QAbstractButton* cancelButton, QWidget* parent = nullptr);
    ~KvLineTab() override;

    bool isRunning() const;
    // Every running printer stops, the waiting ones do not start.
    void cancelRun();

    // The table under the settings file's Line group.
    void loadSettings(const QSettings& settings);
    void saveSettings(QSettings& settings) const;

signals:
    // A line run took the printers / gave them back: the window locks and
    // unlocks the controls that would start another operation.
    void runStarted();
    void runEnded();
    // A line for the window's status line (a refused addition or request).
    void message(const QString& text);

private slots:
    void on_btnLineAddTarget_clicked();
    void on_btnLineAddFound_clicked();
    void on_btnLineAddSerial_clicked();
    void on_btnLineAddUsb_clicked();
    void on_btnLineRemove_clicked();
    void on_btnLineTestAll_clicked();
    void on_btnLineUpdateAll_clicked();
    void on_btnLineFontsAll_clicked();
    void on_btnLineApplyPackage_clicked();
    void on_btnLineCheckPackage_clicked();
    void on_btnLineRetryFailed_clicked();

private:
    // How a row looks: what its cells show, so that a refresh rewrites only
    // the cells that changed.
    struct Shown {
        QString state;
        QString printer;
        int progress = -1;  // hundredths of a percent; -1: no bar
        QString result;
        QColor tone;

        bool operator==(const Shown& other) const;
    };
    struct Row {
        KvTarget target;
        int runIndex = -1;    // its place in the run under way, or -1
        QString lastMessage;  // the worker's latest line
        bool hasEnded = false;
        KvTargetState endState = KvTargetState::Waiting;
        Shown shown;
    };

    void setUpTable();
    void setUpAddField();
    // Adds a row unless the table already names that printer; true when added.
    bool addTarget(const KvTarget& target, bool checked = true);
    void addTargets(const QList<KvTarget>& targets);
    void addPortTargets(KvTargetKind kind, const QStringList& names);
    void insertRowCells(int row, const KvTarget& target, bool checked);
    bool isChecked(int row) const;

    // Starts a run of `operation` over the rows chosen; false when the
    // request was refused (said on the status line).
    bool runOperation(KvOperation operation, bool onlyFailed);
    // Asks for a package manifest, then applies or checks it over the rows.
    void runPackage(bool checkOnly);
    bool fillJob(KvOperation operation, KvLineJob* job);
    QList<int> rowsToRun(bool onlyFailed) const;
    void connectRun();
    void setRunning(bool nowRunning);
    void updateButtons();

    void markDirty(int runIndex);
    void targetEnded(int runIndex);
    void runFinished();
    void redrawDirtyRows();
    Shown shownFor(const Row& row) const;
    void showRow(int row, const Shown& shown);
    void setCell(int row, int column, const QString& text, const QColor& tone);
    void showSummary();
    void setSummaryText(const QString& text);
    bool eventFilter(QObject* watched, QEvent* event) override;

    Ui::KvLineTab* ui;
    const KvFoundPrinterSource& ports;
    const KvFontSource& fonts;
    const KvLineForm& form;
    QVector<Row> rows;
    // Run index -> table row, for the run under way or last ended.
    QVector<int> runRows;
    QVector<bool> dirty;
    std::unique_ptr<KvLineRun> run;
    KvOperation lastOperation = KvOperation::Test;
    // The package of the last apply or check, and which of the two it was:
    // Retry failed runs it again as it was.
    std::shared_ptr<const KvPackage> package;
    bool packageCheckOnly = false;
    bool running = false;
    QString summaryText;
    // Rows are redrawn from here, never per signal: a busy line of printers
    // sends hundreds of changes a second.
    QTimer redrawTimer;
};
