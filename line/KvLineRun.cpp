/*
 * Takes a list of targets from waiting through one or more attempts to a final state, all on one
 * thread, while workers talk to the printers. schedule() picks the next target, startTarget()
 * gives it a fresh worker, and the worker's signals lead to endAttempt(), which frees the slot,
 * records the outcome and then requeues the target or makes it final. Each attempt has its own
 * number, and worker signals that carry an older one are dropped. The run ends once finalCount
 * reaches the number of targets.
 */
#include "KvLineRun.h"

#include "KvAddressResolver.h"
#include "WorkController.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

// The worker of one target and what its attempt has seen so far.
struct KvLineRun::Worker {
    // Null while no attempt holds a worker, so cancel() and the destructor test it first.
    std::unique_ptr<WorkController> controller;
    // The attempt under way, which tells a finished attempt's late signals
    // apart; 0 between attempts.
    quint64 attempt = 0;
    // Set when the worker reports its outcome. If it is still false when the operation finishes,
    // onFinished() makes up an outcome.
    bool hasOutcome = false;
    KvOperationOutcome outcome;
    QElapsedTimer transferClock;  // since the transfer's first step
    quint32 transferTotal = 0;
};

// The switch has no default, so a compiler that checks enum switches can point out a state without
// a name. A value outside the enum gives a null string.
QString kvTargetStateName(KvTargetState state)
{
    switch (state) {
    case KvTargetState::Waiting:
        return QStringLiteral("waiting");
    case KvTargetState::Identifying:
        return QStringLiteral("identifying");
    case KvTargetState::Running:
        return QStringLiteral("running");
    case KvTargetState::Confirming:
        return QStringLiteral("confirming");
    case KvTargetState::Succeeded:
        return QStringLiteral("succeeded");
    case KvTargetState::Failed:
        return QStringLiteral("failed");
    case KvTargetState::Cancelled:
        return QStringLiteral("cancelled");
    case KvTargetState::NotRun:
        return QStringLiteral("not-run");
    case KvTargetState::Refused:
        return QStringLiteral("refused");
    }
    return QString();
}

QString kvLineElapsedText(qint64 ms)
{
    // Whole seconds, cut and not rounded: 102999 ms gives 01:42 and 3723000 ms gives 1:02:03. A
    // negative time counts as 0.
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    if (seconds >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}

namespace {

bool identifiesFirst(const KvLineJob& job)
{
    // An apply is judged by the identification: it always asks.
    if (job.operation == KvOperation::Apply)
        return true;
    // Other operations, a test for one, start without asking even when job.identify is set.
    return job.identify
           && (job.operation == KvOperation::Read || job.operation == KvOperation::Update
               || job.operation == KvOperation::Fonts);
}

// A value outside the enum ends as Failed, so it can never count as a success.
KvTargetState finalStateOf(KvOutcomeResult result)
{
    switch (result) {
    case KvOutcomeResult::Succeeded:
        return KvTargetState::Succeeded;
    case KvOutcomeResult::Failed:
        break;
    case KvOutcomeResult::Cancelled:
        return KvTargetState::Cancelled;
    case KvOutcomeResult::NotRun:
        return KvTargetState::NotRun;
    case KvOutcomeResult::Refused:
        return KvTargetState::Refused;
    }
    return KvTargetState::Failed;
}

}  // namespace

KvLineRun::KvLineRun(QList<KvTarget> targets, KvLineJob job_, QObject* parent)
    : QObject(parent), job(job_)
{
    // Queued signals copy their arguments by meta type, so the registration comes before any
    // worker can emit.
    kvRegisterMetaTypes();
    kvRegisterOutcomeMetaType();
    for (const KvTarget& target : targets) {
        KvTargetStatus status;
        status.target = target;
        statuses.push_back(status);
        // One Worker per status at the same index, for the whole run; startTarget() replaces its
        // contents and not the pointer.
        workers.push_back(std::make_unique<Worker>());
        makeWaiting(count() - 1);
    }
    if (!job.logFile.isEmpty())
        log = std::make_unique<KvOperationLog>(job.logFile);
    files = std::make_shared<KvTransferFileCache>();
}

// All workers are told to stop before the first one is destroyed, so they wind down side by side.
// Without this loop each join could wait for a whole operation, one after the other.
KvLineRun::~KvLineRun()
{
    // Each controller closes its port and joins its thread as it goes.
    for (auto& worker : workers)
        if (worker->controller)
            worker->controller->work.cancel();
}

// Each worker is given the lookup as it is created, so a change reaches only attempts that start
// after it.
void KvLineRun::setNameLookup(KvNameLookup lookup)
{
    nameLookup = std::move(lookup);
}

bool KvLineRun::start(QString* error)
{
    QList<KvTarget> targets;
    for (const KvTargetStatus& status : statuses)
        targets << status.target;
    // Checked before started is set: a refused run schedules nothing and never emits finished().
    if (kvFindRepeatedTarget(targets, error))
        return false;
    started = true;
    clock.start();
    // A directory that cannot be made shows up later, when deliverRead() fails to write into it
    // and the attempt fails at stage Output.
    if (job.operation == KvOperation::Read && !job.readDirectory.isEmpty())
        QDir().mkpath(job.readDirectory);
    // A cancel that came first leaves every target unrun, with its record.
    if (cancelled)
        endEveryWaitingTarget();
    schedule();
    // Needed for an empty run, where no target's end would ask. finished() can therefore be
    // emitted before start() returns.
    finishIfDone();
    return true;
}

void KvLineRun::cancel()
{
    if (ended)
        return;
    // Set before anything else, as schedule() and the retry choice in endAttempt() read it: from
    // here on nothing new starts. Running targets are not ended here; their workers are told to
    // stop, and each ends through its own finished signal.
    cancelled = true;
    if (!started)
        return;
    endEveryWaitingTarget();
    for (auto& worker : workers)
        if (worker->controller)
            worker->controller->work.cancel();
    finishIfDone();
}

void KvLineRun::failOutput(const QString& reason)
{
    // The first reason stays. It takes effect in endAttempt(), so an attempt under way is covered
    // too.
    if (outputFailure.isEmpty())
        outputFailure = reason;
}

void KvLineRun::endEveryWaitingTarget()
{
    // Both sets are merged in target order, so {0, 3} and {1} end as 0, 1, 3. They are emptied
    // before the first signal goes out; a slot that calls cancel() again then finds no target to
    // end twice.
    std::vector<int> waiting(waitingNet.begin(), waitingNet.end());
    waiting.insert(waiting.end(), waitingLocal.begin(), waitingLocal.end());
    std::sort(waiting.begin(), waiting.end());
    waitingNet.clear();
    waitingLocal.clear();
    for (const int i : waiting) {
        // One that waits for another attempt keeps the failure it had.
        if (statuses[static_cast<size_t>(i)].attempts > 0) {
            // Its failed attempt has its record already, so none is written here.
            endTarget(i, KvTargetState::Failed);
            continue;
        }
        KvOperationOutcome outcome;
        outcome.operation = job.operation;
        outcome.result = KvOutcomeResult::NotRun;
        outcome.reason = QStringLiteral("the run was cancelled before this printer's turn");
        outcome.port = statuses[static_cast<size_t>(i)].target.label();
        // With a log the target becomes final only when this callback runs, after cancel() has
        // returned. The outcome is stored there because the log may have added a warning to it.
        record(i, outcome, [this, i](const KvOperationOutcome& recorded) {
            statuses[static_cast<size_t>(i)].outcome = recorded;
            endTarget(i, KvTargetState::NotRun);
        });
    }
}

KvLineSummary KvLineRun::summary() const
{
    KvLineSummary summary;
    summary.operation = job.operation;
    for (const KvTargetStatus& status : statuses) {
        // Each comparison adds 0 or 1. A target that is not final counts nowhere, so the sums fall
        // short of count() while the run goes on.
        summary.succeeded += status.state == KvTargetState::Succeeded;
        summary.failed += status.state == KvTargetState::Failed;
        summary.cancelled += status.state == KvTargetState::Cancelled;
        summary.notRun += status.state == KvTargetState::NotRun;
        summary.refused += status.state == KvTargetState::Refused;
        if (status.state == KvTargetState::Succeeded && status.outcome.operation == KvOperation::Apply) {
            const KvApplyResult& apply = status.outcome.apply;
            summary.verified += apply.verified;
            // A check's printer that would be written is not left unchanged.
            summary.unchanged += !apply.changed && (apply.plan.isEmpty() || apply.plan == QLatin1String("unchanged"));
        }
    }
    // 0 before start(). The clock runs on after the end, so the summary sent with finished() is
    // the one with the run's own time.
    summary.elapsedMs = clock.isValid() ? clock.elapsed() : 0;
    return summary;
}

// The Waiting state and a place in one of the two sets go together; startTarget() ends both. The
// sets are ordered by index, so a failed target 2 that comes back is tried before a target 5 of
// its kind that has not run yet.
void KvLineRun::makeWaiting(int index)
{
    KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    status.state = KvTargetState::Waiting;
    (status.target.kind == KvTargetKind::Net ? waitingNet : waitingLocal).insert(index);
}

bool KvLineRun::mayStart(bool net) const
{
    // A set limit is shared by both kinds: with 4 jobs, 3 busy network targets and 1 busy local
    // one let neither kind start. Without it each kind has its own limit, and a full network side
    // does not hold back a serial printer.
    if (job.jobs > 0)
        return busyNet + busyLocal < job.jobs;
    return net ? busyNet < kDefaultNetJobs : busyLocal < kDefaultLocalJobs;
}

// Gives the lowest waiting index whose kind has a free slot, or -1. With network targets 2 and 7
// and local target 4 waiting it gives 2, but 4 when the network side is full.
int KvLineRun::nextToStart() const
{
    int next = -1;
    if (!waitingNet.empty() && mayStart(true))
        next = *waitingNet.begin();
    if (!waitingLocal.empty() && mayStart(false) && (next < 0 || *waitingLocal.begin() < next))
        next = *waitingLocal.begin();
    return next;
}

void KvLineRun::schedule()
{
    // A target that fails at once ends inside startTarget(), and its end
    // asks for the next start: this loop serves that request. Calling back
    // into it would nest once per such target, and a long list of printers
    // that all fail at once would overflow the stack.
    if (scheduling || !started)
        return;
    scheduling = true;
    // Asked anew each round: a start that failed at once has freed its slot and may have put its
    // target back, and a slot of one of the signals may have cancelled the run.
    for (int next = nextToStart(); !cancelled && next >= 0; next = nextToStart())
        startTarget(next);
    scheduling = false;
}

void KvLineRun::startTarget(int index)
{
    KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    Worker& worker = *workers[static_cast<size_t>(index)];
    const bool net = status.target.kind == KvTargetKind::Net;
    (net ? waitingNet : waitingLocal).erase(index);
    // Counted before anything can fail, because releaseWorker() takes the slot back for every
    // attempt with a number, also one that never got a worker.
    ++(net ? busyNet : busyLocal);
    ++status.attempts;
    status.done = status.total = 0;
    status.bytesPerSecond = 0;
    // A fresh Worker drops the last attempt's outcome and transfer clock. Attempt numbers start at
    // 1 and are not reused within the run, so 0 is free to mean none.
    worker = Worker();
    worker.attempt = nextAttempt++;
    status.state = identifiesFirst(job) ? KvTargetState::Identifying : KvTargetState::Running;
    emit targetChanged(index);
    // A network address that is no printer's costs no worker thread. A
    // printer named as typed is told by its worker, in the worker's own words.
    QString unusable;
    if (!status.target.namedAsTyped && kvIsUnusableAddress(status.target, &unusable))
        failBeforeStart(index, KvOutcomeStage::Open, unusable);
    else if (startWorker(index))
        startOperation(index);
}

// False means the attempt has already been ended by failBeforeStart(), and the caller must not
// start an operation on it.
bool KvLineRun::startWorker(int index)
{
    KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    Worker& worker = *workers[static_cast<size_t>(index)];
    worker.controller = std::make_unique<WorkController>();
    if (!worker.controller->hasThread()) {
        failBeforeStart(index, KvOutcomeStage::Request, WorkController::noThreadReason());
        return false;
    }
    worker.controller->work.shareTransferFiles(files);
    if (job.traceNamesPrinter)
        worker.controller->work.setTraceSource(status.target.label());
    if (nameLookup)
        worker.controller->work.setNameLookup(nameLookup);
    // The slots run later on this thread, when worker.attempt may be 0 or belong to a retry. Each
    // compares it with this copy, taken by value.
    const quint64 attempt = worker.attempt;
    WorkObject* work = &worker.controller->work;
    // The texts are taken by value, as a slot of the worker's signals takes
    // them: the copy's reference count is what orders the worker's release
    // of the text before this thread's use for a thread checker.
    connect(work, &WorkObject::onMessage, this, [this, index, attempt](QString text) {
        if (workers[static_cast<size_t>(index)]->attempt == attempt)
            emit targetMessage(index, text);
    });
    connect(work, &WorkObject::onProgress, this,
            [this, index, attempt](quint32 done, quint32 total) { onProgress(index, attempt, done, total); });
    // Only stored here; the attempt ends with the finished signal, which takes the outcome from
    // the Worker.
    connect(work, &WorkObject::onOutcome, this, [this, index, attempt](const KvOperationOutcome& outcome) {
        Worker& w = *workers[static_cast<size_t>(index)];
        if (w.attempt != attempt)
            return;
        w.outcome = outcome;
        w.hasOutcome = true;
    });
    connect(work, &WorkObject::onIdentified, this, [this, index, attempt](QString printer) {
        if (workers[static_cast<size_t>(index)]->attempt == attempt)
            onIdentified(index, printer);
    });
    connect(work, &WorkObject::onWaitingForPowerCycle, this, [this, index, attempt] {
        if (workers[static_cast<size_t>(index)]->attempt == attempt)
            emit targetWaitingForPowerCycle(index);
    });
    connect(work, &WorkObject::onWaitingForRestart, this, [this, index, attempt] {
        if (workers[static_cast<size_t>(index)]->attempt != attempt)
            return;
        statuses[static_cast<size_t>(index)].state = KvTargetState::Confirming;
        emit targetChanged(index);
    });
    // One slot serves the operations that have nothing but an outcome to hand over. A read also
    // brings data and goes through onReadFinished().
    const auto finished = [this, index, attempt] { onFinished(index, attempt); };
    connect(work, &WorkObject::onCommunicationTestFinished, this, finished);
    connect(work, &WorkObject::onStopAtBootFinished, this, finished);
    connect(work, &WorkObject::onUpdateProgramFinished, this, finished);
    connect(work, &WorkObject::onDownloadFontsFinished, this, finished);
    connect(work, &WorkObject::onApplyFinished, this, finished);
    connect(work, &WorkObject::onReadFlashFinished, this,
            [this, index, attempt](bool, KvReadFlashParameters, const QByteArray& received) {
                onReadFinished(index, attempt, received);
            });
    return true;
}

void KvLineRun::startOperation(int index)
{
    KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    KvOperationRequest request;
    QString why;
    if (!kvTargetPortRecord(status.target, job.startBaud, &request.port, &why)) {
        failBeforeStart(index, KvOutcomeStage::Open, why);
        return;
    }
    // A copy, as the port type differs by target while job.protocol serves them all. It has to be
    // set before kvProtocolRecord() builds the record from the choices.
    KvProtocolChoices choices = job.protocol;
    choices.portType = static_cast<KvPortType>(request.port.type);
    request.operation = job.operation;
    request.proto = kvProtocolRecord(choices);
    request.read = job.read;
    request.update = job.update;
    request.fonts = job.fonts;
    request.identifyFirst = identifiesFirst(job);
    if (job.operation == KvOperation::Apply && job.package)
        kvPackageRequest(*job.package, job.apply, &request);
    // Everything after this arrives through the signals, so startWorker() has to connect them
    // first.
    workers[static_cast<size_t>(index)]->controller->startOperation(request);
}

void KvLineRun::onIdentified(int index, const QString& printer)
{
    KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    // Kept in the status as well, so that endAttempt() can name the printer when the outcome does
    // not.
    status.printer = printer;
    status.state = KvTargetState::Running;
    emit targetChanged(index);
}

// Takes the same way out as a worker's failure, through endAttempt(), so it is recorded, frees its
// slot and may be retried.
void KvLineRun::failBeforeStart(int index, KvOutcomeStage stage, const QString& reason)
{
    KvOperationOutcome outcome;
    outcome.operation = job.operation;
    outcome.result = KvOutcomeResult::Failed;
    outcome.stage = stage;
    outcome.reason = reason;
    outcome.port = statuses[static_cast<size_t>(index)].target.label();
    endAttempt(index, outcome);
}

void KvLineRun::onProgress(int index, quint64 attempt, quint32 done, quint32 total)
{
    Worker& worker = *workers[static_cast<size_t>(index)];
    if (worker.attempt != attempt)
        return;
    KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    // A new transfer (a font download sends several) starts its own clock.
    if (!worker.transferClock.isValid() || total != worker.transferTotal || done < status.done) {
        // Otherwise the rate would be averaged over earlier transfers too. The drop in done
        // catches a next transfer of the same size: 4096 of 4096 followed by 512 of 4096.
        worker.transferClock.start();
        worker.transferTotal = total;
    }
    status.done = done;
    status.total = total;
    const qint64 elapsedMs = worker.transferClock.elapsed();
    // 500 bytes after 250 ms give 2000 per second, and the first millisecond gives 0 instead of a
    // division by zero. The factor is a double because done times an integer 1000 would overflow
    // 32 bits from 4294968 bytes on.
    status.bytesPerSecond = elapsedMs > 0 ? done * 1000.0 / elapsedMs : 0;
    emit targetProgress(index, done, total);
    emit targetChanged(index);
}

void KvLineRun::onFinished(int index, quint64 attempt)
{
    Worker& worker = *workers[static_cast<size_t>(index)];
    // A late finish must not end a newer attempt or end the same one twice.
    if (worker.attempt != attempt)
        return;
    KvOperationOutcome outcome = worker.outcome;
    if (!worker.hasOutcome) {
        outcome = KvOperationOutcome();
        outcome.operation = job.operation;
        outcome.reason = QStringLiteral("the operation ended without an outcome");
    }
    endAttempt(index, outcome);
}

void KvLineRun::onReadFinished(int index, quint64 attempt, const QByteArray& received)
{
    Worker& worker = *workers[static_cast<size_t>(index)];
    if (worker.attempt != attempt)
        return;
    if (worker.hasOutcome && worker.outcome.succeeded())
        deliverRead(index, received);
    onFinished(index, attempt);
}

QString KvLineRun::readFileFor(int index) const
{
    return QDir(job.readDirectory).filePath(kvTargetFileName(statuses[static_cast<size_t>(index)].target));
}

// A failed write is put into worker.outcome, which onFinished() passes on right after. The attempt
// then counts as failed and may be retried, which reads the printer again.
void KvLineRun::deliverRead(int index, const QByteArray& received)
{
    Worker& worker = *workers[static_cast<size_t>(index)];
    if (job.readDirectory.isEmpty()) {
        emit targetRead(index, received);
        return;
    }
    const QString path = readFileFor(index);
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
    // leaves an earlier file of that name as it was.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(received) == received.size() && file.commit()) {
        statuses[static_cast<size_t>(index)].readFile = path;
        return;
    }
    // The printer's side succeeded; the data did not arrive where it belongs.
    worker.outcome.result = KvOutcomeResult::Failed;
    worker.outcome.stage = KvOutcomeStage::Output;
    worker.outcome.reason = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
}

void KvLineRun::endAttempt(int index, KvOperationOutcome outcome)
{
    KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    // The log says which printer got which image, also when only the
    // identification before the operation named it.
    if (outcome.printer.isEmpty())
        outcome.printer = status.printer;
    else
        status.printer = outcome.printer;  // a test names the printer itself
    // What the front could not show did not reach its operator: another
    // attempt would not change that.
    bool mayRetry = true;
    // Only a success is changed; an attempt that failed by itself keeps its own stage and reason.
    if (!outputFailure.isEmpty() && outcome.succeeded()) {
        outcome.result = KvOutcomeResult::Failed;
        outcome.stage = KvOutcomeStage::Output;
        outcome.reason = outputFailure;
        mayRetry = false;
    }
    // Has to come before record(): without a log the callback runs at once and may start the next
    // attempt on this same Worker, which a later release would destroy.
    releaseWorker(index);
    record(index, outcome, [this, index, mayRetry](const KvOperationOutcome& recorded) {
        KvTargetStatus& ended = statuses[static_cast<size_t>(index)];
        ended.outcome = recorded;
        emit attemptFinished(index, recorded);
        // With retryFailed at 2, attempts 1 and 2 may be followed by another and attempt 3 is the
        // last. Cancelled, refused and unrun outcomes are never repeated.
        const bool retry = mayRetry && recorded.result == KvOutcomeResult::Failed && !cancelled
                           && ended.attempts <= job.retryFailed;
        if (retry) {
            makeWaiting(index);
            emit targetChanged(index);
        } else {
            endTarget(index, finalStateOf(recorded.result));
        }
        // With a log this runs after the call below has come and gone, so a target put back just
        // now needs a call of its own.
        schedule();
    });
    // The slot is free already, whatever the record still waits for.
    schedule();
    // Ends a run without a log, where the callback has already made the target final.
    finishIfDone();
}

void KvLineRun::releaseWorker(int index)
{
    Worker& worker = *workers[static_cast<size_t>(index)];
    // The controller's destructor joins its thread; the signals it queued
    // already carry the attempt that ignores them.
    worker.controller.reset();
    // The attempt number also marks a held slot: once it is 0, a second release cannot lower the
    // busy count again.
    if (worker.attempt != 0)
        --(statuses[static_cast<size_t>(index)].target.kind == KvTargetKind::Net ? busyNet : busyLocal);
    worker.attempt = 0;
}

void KvLineRun::endTarget(int index, KvTargetState state)
{
    statuses[static_cast<size_t>(index)].state = state;
    // Must happen once per target, since finishIfDone() takes finalCount as the number of targets
    // that are done.
    ++finalCount;
    emit targetChanged(index);
    emit targetFinished(index);
}

void KvLineRun::record(int index, KvOperationOutcome outcome, std::function<void(const KvOperationOutcome&)> then)
{
    if (!log) {
        then(outcome);
        return;
    }
    const KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    // Written from the log's own thread: another program that holds the
    // log's lock never stalls this one, and a record it keeps from being
    // written is said with its outcome.
    log->appendLater(outcome, QDateTime::currentDateTime(),
                     QJsonObject{{"target", status.target.label()}, {"attempt", status.attempts}}, this,
                     [this, outcome, then](const KvLogAppend& appended) mutable {
                         // A record kept out by a lock becomes a warning on the outcome that
                         // then() receives. Any other problem goes out as a signal and leaves the
                         // outcome alone.
                         if (appended.locked)
                             outcome.warnings << appended.problem;
                         else if (!appended.problem.isEmpty())
                             emit logProblem(appended.problem);
                         then(outcome);
                         // Needed with a log: the last target becomes final in then(), long after
                         // endAttempt() made its own check.
                         finishIfDone();
                     });
}

void KvLineRun::finishIfDone()
{
    // A target is final only once its record is written (or given up).
    if (!started || ended || finalCount < count())
        return;
    // Set before the signal, so a slot that calls cancel() returns at once and finished() is
    // emitted only once.
    ended = true;
    emit finished(summary());
}
