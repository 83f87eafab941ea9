#include "KvCliRunner.h"

#include "KvCliLineRunner.h"
#include "KvOperationLog.h"

#include <QCoreApplication>

KvCliRunner::KvCliRunner(const KvCliRequest& request_, KvCliReport& report_) : request(request_), report(report_) {}

KvCliRunner::~KvCliRunner() = default;

void KvCliRunner::makeRun()
{
    KvLineJob job = kvCliRunJob(request);
    // One printer, as asked: no identification first, no second attempt,
    // its read delivered here (to its file or standard output), plain trace
    // lines, and the record written here once the result line is out.
    job.identify = false;
    job.retryFailed = 0;
    job.readDirectory.clear();
    job.traceNamesPrinter = false;
    job.logFile.clear();
    lineRun = std::make_unique<KvLineRun>(QList<KvTarget>{request.targets.value(0)}, job);
    connect(lineRun.get(), &KvLineRun::targetMessage, this,
            [this](int, const QString& text) { report.message(text); });
    connect(lineRun.get(), &KvLineRun::targetProgress, this,
            [this](int, quint32 done, quint32 total) { report.progress(done, total); });
    connect(lineRun.get(), &KvLineRun::targetWaitingForPowerCycle, this,
            [this](int) { report.waitingForPowerCycle(); });
    connect(lineRun.get(), &KvLineRun::targetRead, this,
            [this](int, const QByteArray& received) { deliverReadResult(received); });
    connect(lineRun.get(), &KvLineRun::finished, this, [this] {
        operation = lineRun->status(0).outcome;
        hasOperation = true;
        loop.quit();
    });
}

int KvCliRunner::run()
{
    // A Ctrl-C that came while the program started waits as an event: taken
    // now, it cancels the operation before anything is sent.
    QCoreApplication::processEvents();
    if (prepareOutputFile()) {
        makeRun();
        QString error;
        lineRun->start(&error);
        // A Ctrl-C before the request left must cover it as well; the
        // printer's turn has come, so it ends cancelled rather than unrun.
        if (interrupted)
            lineRun->cancel();
        if (lineRun->isRunning())
            loop.exec();
    }
    KvCliOutcome outcome;
    outcome.command = request.command;
    outcome.hasOperation = hasOperation;
    outcome.operation = operation;
    outcome.cancelled = hasOperation ? operation.result == KvOutcomeResult::Cancelled : interrupted;
    outcome.exitStatus = hasOperation && operation.succeeded() ? Done : Failed;
    // The record is written last, once nothing can change the result: a
    // result line that did not reach standard output fails the run.
    const bool reported = report.finish(outcome);
    if (!reported)
        failOutput(QStringLiteral("the results could not be written to standard output"));
    recordOperation();
    return reported ? outcome.exitStatus : Failed;
}

void KvCliRunner::recordOperation()
{
    if (request.logFile.isEmpty() || !hasOperation)
        return;
    // A log that cannot be written is said, and changes no exit status.
    KvOperationLog log(request.logFile);
    const QString problem = log.append(operation);
    if (!problem.isEmpty())
        report.complaint(problem);
}

void KvCliRunner::failBeforeStart(KvOutcomeStage stage, const QString& reason)
{
    operation = KvOperationOutcome();
    operation.operation = kvCliOperation(request.command);
    operation.result = KvOutcomeResult::Failed;
    operation.stage = stage;
    operation.reason = reason;
    operation.port = request.targets.value(0).label();
    hasOperation = true;
}

void KvCliRunner::failOutput(const QString& reason)
{
    // A failure the printer's side already had keeps its own reason.
    if (!hasOperation || !operation.succeeded())
        return;
    operation.result = KvOutcomeResult::Failed;
    operation.stage = KvOutcomeStage::Output;
    operation.reason = reason;
}

bool KvCliRunner::prepareOutputFile()
{
    if (request.command != KvCliCommand::Read || request.outputFile.isEmpty())
        return true;
    // Opened before the transfer, so an unwritable path fails at once and a
    // failed read leaves the previous file as it was.
    outputFile = std::make_unique<QSaveFile>(request.outputFile);
    if (outputFile->open(QIODevice::WriteOnly))
        return true;
    failBeforeStart(KvOutcomeStage::Output,
                    QStringLiteral("cannot write %1: %2").arg(request.outputFile, outputFile->errorString()));
    return false;
}

void KvCliRunner::interrupt()
{
    interrupted = true;
    if (lineRun)
        lineRun->cancel();
}

void KvCliRunner::deliverReadResult(const QByteArray& received)
{
    QString failure;
    if (request.outputToStandardOutput) {
        if (!report.readRaw(received))
            failure = QStringLiteral("the data could not be written to standard output");
    } else if (!outputFile) {
        if (!report.readData(request.read.para, received))
            failure = QStringLiteral("the data could not be written to standard output");
    } else if (outputFile->write(received) == received.size() && outputFile->commit()) {
        report.readSaved(request.read.para, received.size(), request.outputFile);
    } else {
        failure = QStringLiteral("cannot write %1: %2").arg(request.outputFile, outputFile->errorString());
    }
    if (!failure.isEmpty())
        lineRun->failOutput(failure);
}
