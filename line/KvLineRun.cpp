#include "KvLineRun.h"

#include "WorkController.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

// The worker of one running target and what its attempt has seen so far.
struct KvLineRun::Worker {
    std::unique_ptr<WorkController> controller;
    quint64 attempt = 0;  // tells a finished attempt's late signals apart
    bool identifying = false;
    bool hasOutcome = false;
    KvOperationOutcome outcome;
    QElapsedTimer transferClock;  // since the transfer's first step
    quint32 transferTotal = 0;
};

QString kvTargetStateName(KvTargetState state)
{
    switch (state) {
    case KvTargetState::Waiting:
        return QStringLiteral("waiting");
    case KvTargetState::Identifying:
        return QStringLiteral("identifying");
    case KvTargetState::Running:
        return QStringLiteral("running");
    case KvTargetState::Succeeded:
        return QStringLiteral("succeeded");
    case KvTargetState::Failed:
        return QStringLiteral("failed");
    case KvTargetState::Cancelled:
        return QStringLiteral("cancelled");
    case KvTargetState::NotRun:
        return QStringLiteral("not-run");
    }
    return QString();
}

QString kvLineElapsedText(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    if (seconds >= 3600)
        return QString::asprintf("%lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return QString::asprintf("%02lld:%02lld", seconds / 60, seconds % 60);
}

namespace {

bool identifiesFirst(const KvLineJob& job)
{
    return job.identify
           && (job.operation == KvOperation::Read || job.operation == KvOperation::Update
               || job.operation == KvOperation::Fonts);
}

KvPortType portTypeOf(KvTargetKind kind)
{
    switch (kind) {
    case KvTargetKind::Com:
        return PortCom;
    case KvTargetKind::Usb:
        return PortUsb;
    case KvTargetKind::Net:
        break;
    }
    return PortNet;
}

}  // namespace

KvLineRun::KvLineRun(QList<KvLineTarget> targets, KvLineJob job_, QObject* parent) : QObject(parent), job(job_)
{
    kvRegisterMetaTypes();
    kvRegisterOutcomeMetaType();
    for (const KvLineTarget& target : targets) {
        KvTargetStatus status;
        status.target = target;
        statuses.push_back(status);
        workers.push_back(std::make_unique<Worker>());
    }
    if (!job.logFile.isEmpty())
        log = std::make_unique<KvOperationLog>(job.logFile);
    files = std::make_shared<KvTransferFileCache>();
}

KvLineRun::~KvLineRun()
{
    // Each controller closes its port and joins its thread as it goes.
    for (auto& worker : workers)
        if (worker->controller)
            worker->controller->work.cancel();
}

bool KvLineRun::start(QString* error)
{
    QList<KvLineTarget> targets;
    for (const KvTargetStatus& status : statuses)
        targets << status.target;
    if (kvFindRepeatedTarget(targets, error))
        return false;
    started = true;
    clock.start();
    if (job.operation == KvOperation::Read && !job.readDirectory.isEmpty())
        QDir().mkpath(job.readDirectory);
    // A cancel that came first leaves every target unrun, with its record.
    if (cancelled)
        endEveryWaitingTarget();
    schedule();
    finishIfDone();
    return true;
}

void KvLineRun::cancel()
{
    if (ended)
        return;
    cancelled = true;
    if (!started)
        return;
    endEveryWaitingTarget();
    for (auto& worker : workers)
        if (worker->controller)
            worker->controller->work.cancel();
    finishIfDone();
}

void KvLineRun::endEveryWaitingTarget()
{
    for (int i = 0; i < count(); ++i) {
        KvTargetStatus& status = statuses[static_cast<size_t>(i)];
        if (status.state != KvTargetState::Waiting || workers[static_cast<size_t>(i)]->controller)
            continue;
        // One that waits for another attempt keeps the failure it had.
        if (status.attempts > 0) {
            endTarget(i, KvTargetState::Failed);
            continue;
        }
        KvOperationOutcome outcome;
        outcome.operation = job.operation;
        outcome.result = KvOutcomeResult::NotRun;
        outcome.reason = QStringLiteral("the run was cancelled before this printer's turn");
        outcome.port = status.target.label();
        status.outcome = outcome;
        record(i, outcome);
        endTarget(i, KvTargetState::NotRun);
    }
}

KvLineSummary KvLineRun::summary() const
{
    KvLineSummary summary;
    for (const KvTargetStatus& status : statuses) {
        summary.succeeded += status.state == KvTargetState::Succeeded;
        summary.failed += status.state == KvTargetState::Failed;
        summary.cancelled += status.state == KvTargetState::Cancelled;
        summary.notRun += status.state == KvTargetState::NotRun;
    }
    summary.elapsedMs = clock.isValid() ? clock.elapsed() : 0;
    return summary;
}

bool KvLineRun::mayStart(const KvLineTarget& target) const
{
    int running = 0;
    int runningNet = 0;
    for (size_t i = 0; i < statuses.size(); ++i) {
        if (!workers[i]->controller)
            continue;
        ++running;
        runningNet += statuses[i].target.kind == KvTargetKind::Net;
    }
    if (job.jobs > 0)
        return running < job.jobs;
    return target.kind != KvTargetKind::Net || runningNet < kDefaultNetJobs;
}

void KvLineRun::schedule()
{
    if (cancelled)
        return;
    for (int i = 0; i < count(); ++i) {
        const KvTargetStatus& status = statuses[static_cast<size_t>(i)];
        if (status.state == KvTargetState::Waiting && !workers[static_cast<size_t>(i)]->controller
            && mayStart(status.target))
            startTarget(i);
    }
}

void KvLineRun::startTarget(int index)
{
    KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    Worker& worker = *workers[static_cast<size_t>(index)];
    ++status.attempts;
    status.done = status.total = 0;
    status.bytesPerSecond = 0;
    worker = Worker();
    worker.attempt = nextAttempt++;
    worker.controller = std::make_unique<WorkController>();
    worker.controller->work.shareTransferFiles(files);
    worker.controller->work.setTraceSource(status.target.label());
    const quint64 attempt = worker.attempt;
    WorkObject* work = &worker.controller->work;
    connect(work, &WorkObject::onMessage, this, [this, index, attempt](const QString& text) {
        if (workers[static_cast<size_t>(index)]->attempt == attempt)
            emit targetMessage(index, text);
    });
    connect(work, &WorkObject::onProgress, this,
            [this, index, attempt](quint32 done, quint32 total) { onProgress(index, attempt, done, total); });
    connect(work, &WorkObject::onOutcome, this, [this, index, attempt](const KvOperationOutcome& outcome) {
        Worker& w = *workers[static_cast<size_t>(index)];
        if (w.attempt != attempt)
            return;
        w.outcome = outcome;
        w.hasOutcome = true;
    });
    const auto finished = [this, index, attempt] { onFinished(index, attempt); };
    connect(work, &WorkObject::onCommunicationTestFinished, this, finished);
    connect(work, &WorkObject::onStopAtBootFinished, this, finished);
    connect(work, &WorkObject::onUpdateProgramFinished, this, finished);
    connect(work, &WorkObject::onDownloadFontsFinished, this, finished);
    connect(work, &WorkObject::onReadFlashFinished, this,
            [this, index, attempt](bool, KvReadFlashParameters, const QByteArray& received) {
                onReadFinished(index, attempt, received);
            });

    if (identifiesFirst(job)) {
        worker.identifying = true;
        status.state = KvTargetState::Identifying;
    } else {
        status.state = KvTargetState::Running;
    }
    emit targetChanged(index);
    startOperation(index);
}

void KvLineRun::startOperation(int index)
{
    KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    Worker& worker = *workers[static_cast<size_t>(index)];
    KvIOPortConfiguration port;
    QString why;
    if (!kvLinePortRecord(status.target, job.startBaud, &port, &why)) {
        failBeforeStart(index, KvOutcomeStage::Open, why);
        return;
    }
    KvProtocolChoices choices = job.protocol;
    choices.portType = portTypeOf(status.target.kind);
    const KvProtoParameters proto = kvProtocolRecord(choices);
    WorkController& controller = *worker.controller;
    if (worker.identifying) {
        emit controller.doCommunicationTest(port, proto);
        return;
    }
    switch (job.operation) {
    case KvOperation::Test:
        emit controller.doCommunicationTest(port, proto);
        break;
    case KvOperation::Boot:
        emit controller.doStopAtBoot(port, proto);
        break;
    case KvOperation::Read:
        emit controller.doReadFlash(port, proto, job.read);
        break;
    case KvOperation::Update:
        emit controller.doUpdateProgram(port, proto, job.update);
        break;
    case KvOperation::Fonts:
        emit controller.doDownloadFonts(port, proto, job.fonts);
        break;
    }
}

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
        worker.transferClock.start();
        worker.transferTotal = total;
    }
    status.done = done;
    status.total = total;
    const qint64 elapsedMs = worker.transferClock.elapsed();
    status.bytesPerSecond = elapsedMs > 0 ? done * 1000.0 / elapsedMs : 0;
    emit targetChanged(index);
}

void KvLineRun::onFinished(int index, quint64 attempt)
{
    Worker& worker = *workers[static_cast<size_t>(index)];
    if (worker.attempt != attempt)
        return;
    KvOperationOutcome outcome = worker.outcome;
    if (!worker.hasOutcome) {
        outcome = KvOperationOutcome();
        outcome.reason = QStringLiteral("the operation ended without an outcome");
    }
    if (!worker.identifying) {
        endAttempt(index, outcome);
        return;
    }
    // The identification's own ending stands for the operation's when the
    // printer did not answer it: nothing else was sent.
    worker.identifying = false;
    KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    if (!outcome.succeeded() || cancelled) {
        outcome.operation = job.operation;
        if (outcome.succeeded()) {
            // Cancelled between the identification and the operation.
            outcome.result = KvOutcomeResult::Cancelled;
            outcome.stage = KvOutcomeStage::Exchange;
            outcome.reason = QStringLiteral("cancelled");
        }
        endAttempt(index, outcome);
        return;
    }
    status.printer = outcome.printer;
    status.state = KvTargetState::Running;
    worker.hasOutcome = false;
    emit targetChanged(index);
    startOperation(index);
}

void KvLineRun::onReadFinished(int index, quint64 attempt, const QByteArray& received)
{
    Worker& worker = *workers[static_cast<size_t>(index)];
    if (worker.attempt != attempt)
        return;
    if (worker.identifying) {
        onFinished(index, attempt);
        return;
    }
    if (worker.hasOutcome && worker.outcome.succeeded())
        deliverRead(index, received);
    onFinished(index, attempt);
}

QString KvLineRun::readFileFor(int index) const
{
    return QDir(job.readDirectory).filePath(kvLineTargetFileName(statuses[static_cast<size_t>(index)].target));
}

void KvLineRun::deliverRead(int index, const QByteArray& received)
{
    Worker& worker = *workers[static_cast<size_t>(index)];
    const QString path = readFileFor(index);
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
    Worker& worker = *workers[static_cast<size_t>(index)];
    // The log says which printer got which image, also when only the
    // identification before the operation named it.
    if (outcome.printer.isEmpty())
        outcome.printer = status.printer;
    else
        status.printer = outcome.printer;  // a test names the printer itself
    status.outcome = outcome;
    record(index, outcome);
    emit attemptFinished(index, outcome);
    // The controller's destructor joins its thread; the signals it queued
    // already carry the attempt that ignores them.
    worker.controller.reset();
    worker.attempt = 0;
    const bool retry = outcome.result == KvOutcomeResult::Failed && !cancelled && status.attempts <= job.retryFailed;
    if (retry) {
        status.state = KvTargetState::Waiting;
        emit targetChanged(index);
    } else {
        switch (outcome.result) {
        case KvOutcomeResult::Succeeded:
            endTarget(index, KvTargetState::Succeeded);
            break;
        case KvOutcomeResult::Failed:
            endTarget(index, KvTargetState::Failed);
            break;
        case KvOutcomeResult::Cancelled:
            endTarget(index, KvTargetState::Cancelled);
            break;
        case KvOutcomeResult::NotRun:
            endTarget(index, KvTargetState::NotRun);
            break;
        }
    }
    schedule();
    finishIfDone();
}

void KvLineRun::endTarget(int index, KvTargetState state)
{
    statuses[static_cast<size_t>(index)].state = state;
    emit targetChanged(index);
    emit targetFinished(index);
}

void KvLineRun::record(int index, const KvOperationOutcome& outcome)
{
    if (!log)
        return;
    const KvTargetStatus& status = statuses[static_cast<size_t>(index)];
    const QString problem = log->append(outcome, QDateTime::currentDateTime(),
                                        QJsonObject{{"target", status.target.label()}, {"attempt", status.attempts}});
    if (!problem.isEmpty())
        emit logProblem(problem);
}

void KvLineRun::finishIfDone()
{
    if (!started || ended)
        return;
    for (const KvTargetStatus& status : statuses)
        if (!status.isFinal())
            return;
    ended = true;
    emit finished(summary());
}
