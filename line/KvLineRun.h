#pragma once
// A line run: one operation on many printers at once, as a production line
// updates the printers on its bench. Each running target has its own worker
// thread and channel (a WorkController); the run decides how many run at
// once, has each printer asked its identification first where that says
// which printer got which image (in the operation's own session, under the
// printer's one lock), runs a failed target again when asked to, writes
// every attempt's record to the operation log, and ends with one outcome
// per target and a summary. The window's Line tab, corvane-cli's line mode
// and corvane-cli's single printer (a run of one) all drive this class; it
// lives on the thread that created it and reports through its signals there.
//
// Nothing here blocks that thread: a printer's name is looked up by its
// worker, records reach the log from the log's thread, and the printers run
// on their workers. So a cancel always takes effect at once.

#include "KvAddressResolver.h"
#include "KvPackage.h"
#include "KvTarget.h"
#include "KvOperationLog.h"
#include "KvOperationOutcome.h"
#include "KvRecords.h"
#include "KvRequestDefaults.h"
#include "KvTransferFileCache.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class WorkController;

// What every target of the run gets done.
struct KvLineJob {
    KvOperation operation = KvOperation::Test;
    KvProtocolChoices protocol;  // portType is set per target
    int32_t startBaud = 9600;    // serial targets' rate before a switch
    KvReadFlashParameters read = {0x2C, 0, 0};
    QString readDirectory;  // read: one file per target here; empty: targetRead
    KvUpdateProgramParameters update;
    QList<KvDownloadFontParameters> fonts;
    // Apply: the package, read and checked already, and how to apply it.
    std::shared_ptr<const KvPackage> package;
    KvApplySettings apply;
    // Ask each printer its identification before a read, an update or a
    // font download, and record it.
    bool identify = true;
    // How many more times a failed target runs (never a cancelled one).
    int retryFailed = 0;
    // At most this many targets at once; 0: at most kDefaultLocalJobs
    // serial and USB targets and at most kDefaultNetJobs network targets.
    int jobs = 0;
    QString logFile;  // every attempt's record is appended here when set
    // Each trace line names its printer, as many trace side by side; a run
    // of one printer's own leaves its lines as they are.
    bool traceNamesPrinter = true;
};

// Confirming: an apply waits for its printer to restart after the image.
// Refused: an apply found the package not for this printer.
enum class KvTargetState {
    Waiting,
    Identifying,
    Running,
    Confirming,
    Succeeded,
    Failed,
    Cancelled,
    NotRun,
    Refused
};

// "waiting", "identifying", "running", "confirming", "succeeded", "failed",
// "cancelled", "not-run", "refused".
QString kvTargetStateName(KvTargetState state);

struct KvTargetStatus {
    KvTarget target;
    KvTargetState state = KvTargetState::Waiting;
    QString printer;  // identification, once known
    quint32 done = 0;
    quint32 total = 0;
    double bytesPerSecond = 0;  // of the transfer that runs now
    int attempts = 0;           // started so far
    // The last attempt's outcome, final once the state is.
    KvOperationOutcome outcome;
    QString readFile;  // read: where the data went

    bool isFinal() const { return state >= KvTargetState::Succeeded; }
};

struct KvLineSummary {
    KvOperation operation = KvOperation::Test;
    int succeeded = 0;
    int failed = 0;
    int cancelled = 0;
    int notRun = 0;
    int refused = 0;
    // Of an apply's successes: checked after writing, and left as they were.
    int verified = 0;
    int unchanged = 0;
    qint64 elapsedMs = 0;

    bool allSucceeded() const { return failed == 0 && cancelled == 0 && notRun == 0 && refused == 0; }
};

// A run's elapsed time as both fronts show it: "01:42", "1:02:03".
QString kvLineElapsedText(qint64 ms);

class KvLineRun : public QObject {
    Q_OBJECT

public:
    static constexpr int kDefaultNetJobs = 16;
    // Each serial or USB target runs two threads of its own: a bench of
    // printers, not a number without end.
    static constexpr int kDefaultLocalJobs = 64;

    KvLineRun(QList<KvTarget> targets, KvLineJob job, QObject* parent = nullptr);
    ~KvLineRun() override;

    // Refuses the same printer named twice (false with both names); starts
    // the first targets otherwise. finished() follows once every target has
    // its outcome, even for an empty run.
    bool start(QString* error);
    // Cancels every running target; the waiting ones end as not run. Before
    // start(), the run then starts none.
    void cancel();
    // The front can no longer show what happens (its output is closed):
    // from now on a target that would succeed fails at stage output with
    // this reason, and is recorded so. The printers go on to their ends.
    void failOutput(const QString& reason);
    // Before start(): names are looked up with this instead of the system's
    // resolver.
    void setNameLookup(KvNameLookup lookup);

    int count() const { return static_cast<int>(statuses.size()); }
    const KvTargetStatus& status(int index) const { return statuses.at(static_cast<size_t>(index)); }
    KvLineSummary summary() const;
    bool isRunning() const { return started && !ended; }

signals:
    // A worker message of one target, exactly as a single run shows it.
    void targetMessage(int index, const QString& text);
    // State, identification, progress or rate of one target changed.
    void targetChanged(int index);
    // Bytes done of one target's transfer, as its worker reports them.
    void targetProgress(int index, quint32 done, quint32 total);
    // Stop at boot on this target waits for its printer's power cycle.
    void targetWaitingForPowerCycle(int index);
    // A read without a read directory: the data of a target whose read
    // succeeded, for the front to deliver before the attempt ends (a front
    // that cannot deliver it calls failOutput() from here).
    void targetRead(int index, const QByteArray& received);
    // One attempt ended (before a retry, or for good).
    void attemptFinished(int index, const KvOperationOutcome& outcome);
    // The target's outcome is final.
    void targetFinished(int index);
    void finished(const KvLineSummary& summary);
    // The operation log could not be written (said once per run, with the
    // system's reason); no outcome changes for it.
    void logProblem(const QString& text);

private:
    struct Worker;

    void schedule();
    int nextToStart() const;
    bool mayStart(bool net) const;
    void makeWaiting(int index);
    void startTarget(int index);
    bool startWorker(int index);
    void startOperation(int index);
    void onIdentified(int index, const QString& printer);
    void onFinished(int index, quint64 attempt);
    void onReadFinished(int index, quint64 attempt, const QByteArray& received);
    void onProgress(int index, quint64 attempt, quint32 done, quint32 total);
    void endAttempt(int index, KvOperationOutcome outcome);
    void releaseWorker(int index);
    void endTarget(int index, KvTargetState state);
    // After a cancel: the targets not running now end as not run, or as
    // failed when they only waited for another attempt.
    void endEveryWaitingTarget();
    void failBeforeStart(int index, KvOutcomeStage stage, const QString& reason);
    void deliverRead(int index, const QByteArray& received);
    // Writes the outcome's record, then calls then (at once without a log).
    void record(int index, KvOperationOutcome outcome, std::function<void(const KvOperationOutcome&)> then);
    void finishIfDone();
    QString readFileFor(int index) const;

    KvLineJob job;
    std::vector<KvTargetStatus> statuses;
    std::vector<std::unique_ptr<Worker>> workers;
    std::unique_ptr<KvOperationLog> log;
    // The run's image or font files, read once for every target.
    std::shared_ptr<KvTransferFileCache> files;
    KvNameLookup nameLookup;  // the workers' default when empty
    // The targets waiting for their turn, by index: network ones and the
    // others apart, as each kind has its own default limit.
    std::set<int> waitingNet;
    std::set<int> waitingLocal;
    int busyNet = 0;    // network targets with an attempt under way
    int busyLocal = 0;  // serial and USB ones
    int finalCount = 0;
    QString outputFailure;
    QElapsedTimer clock;
    quint64 nextAttempt = 1;
    bool scheduling = false;
    bool started = false;
    bool cancelled = false;
    bool ended = false;
};
