#include "KvCliRunner.h"

#include "KvOperationLog.h"

#include <QCoreApplication>

KvCliRunner::KvCliRunner(const KvCliRequest& request_, KvCliReport& report_) : request(request_), report(report_)
{
    kvRegisterMetaTypes();
    WorkObject* work = &controller.work;
    connect(work, &WorkObject::onMessage, this, &KvCliRunner::onMessage);
    connect(work, &WorkObject::onProgress, this, &KvCliRunner::onProgress);
    connect(work, &WorkObject::onOutcome, this, &KvCliRunner::onOutcome);
    connect(work, &WorkObject::onWaitingForPowerCycle, this, [this] { report.waitingForPowerCycle(); });
    connect(work, &WorkObject::onCommunicationTestFinished, this, &KvCliRunner::onOperationFinished);
    connect(work, &WorkObject::onStopAtBootFinished, this, &KvCliRunner::onOperationFinished);
    connect(work, &WorkObject::onUpdateProgramFinished, this, &KvCliRunner::onOperationFinished);
    connect(work, &WorkObject::onDownloadFontsFinished, this, &KvCliRunner::onOperationFinished);
    connect(work, &WorkObject::onReadFlashFinished, this, &KvCliRunner::onReadFlashFinished);
}

KvCliRunner::~KvCliRunner() = default;

int KvCliRunner::run()
{
    // A Ctrl-C that came while the program started waits as an event: taken
    // now, it cancels the operation before anything is sent.
    QCoreApplication::processEvents();
    if (haveWorkerThread() && resolveAddress() && prepareOutputFile() && startOperation()) {
        // A Ctrl-C before the request left must cover it as well.
        if (interrupted)
            controller.work.cancel();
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

QString KvCliRunner::requestedPort() const
{
    if (request.port.type == PortNet)
        return request.address + QLatin1Char(':') + QString::number(request.port.net_port);
    return kvFieldText(request.port.name);
}

void KvCliRunner::failBeforeStart(KvOutcomeStage stage, const QString& reason)
{
    operation = KvOperationOutcome();
    operation.operation = kvCliOperation(request.command);
    operation.result = KvOutcomeResult::Failed;
    operation.stage = stage;
    operation.reason = reason;
    operation.port = requestedPort();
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

bool KvCliRunner::haveWorkerThread()
{
    if (controller.hasThread())
        return true;
    failBeforeStart(KvOutcomeStage::Request, WorkController::noThreadReason());
    return false;
}

bool KvCliRunner::resolveAddress()
{
    QString error;
    if (kvCliResolveAddress(&request, &error))
        return true;
    failBeforeStart(KvOutcomeStage::Open, error);
    return false;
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

bool KvCliRunner::startOperation()
{
    switch (request.command) {
    case KvCliCommand::Test:
        emit controller.doCommunicationTest(request.port, request.proto);
        break;
    case KvCliCommand::Boot:
        emit controller.doStopAtBoot(request.port, request.proto);
        break;
    case KvCliCommand::Read:
        emit controller.doReadFlash(request.port, request.proto, request.read);
        break;
    case KvCliCommand::Update:
        emit controller.doUpdateProgram(request.port, request.proto, request.update);
        break;
    case KvCliCommand::Fonts:
        emit controller.doDownloadFonts(request.port, request.proto, request.fonts);
        break;
    case KvCliCommand::Search:
    case KvCliCommand::Ports:
        return false;  // not operations of the engine
    }
    return true;
}

void KvCliRunner::interrupt()
{
    interrupted = true;
    controller.work.cancel();
}

void KvCliRunner::onMessage(QString msg)
{
    report.message(msg);
}

void KvCliRunner::onOutcome(KvOperationOutcome outcome)
{
    operation = outcome;
    hasOperation = true;
}

void KvCliRunner::onProgress(quint32 done, quint32 total)
{
    report.progress(done, total);
}

void KvCliRunner::onOperationFinished()
{
    loop.quit();
}

void KvCliRunner::onReadFlashFinished(bool, KvReadFlashParameters, QByteArray received)
{
    if (hasOperation && operation.succeeded())
        deliverReadResult(received);
    loop.quit();
}

void KvCliRunner::deliverReadResult(const QByteArray& received)
{
    if (request.outputToStandardOutput) {
        if (!report.readRaw(received))
            failOutput(QStringLiteral("the data could not be written to standard output"));
        return;
    }
    if (!outputFile) {
        if (!report.readData(request.read.para, received))
            failOutput(QStringLiteral("the data could not be written to standard output"));
        return;
    }
    if (outputFile->write(received) == received.size() && outputFile->commit()) {
        report.readSaved(request.read.para, received.size(), request.outputFile);
        return;
    }
    failOutput(QStringLiteral("cannot write %1: %2").arg(request.outputFile, outputFile->errorString()));
}
