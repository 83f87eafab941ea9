#include "KvCliRunner.h"

#include "KvOperationLog.h"

KvCliRunner::KvCliRunner(const KvCliRequest& request_, KvCliReport& report_) : request(request_), report(report_)
{
    kvRegisterMetaTypes();
    WorkObject* work = &controller.work;
    connect(work, &WorkObject::onMessage, this, &KvCliRunner::onMessage);
    connect(work, &WorkObject::onProgress, this, &KvCliRunner::onProgress);
    connect(work, &WorkObject::onOutcome, this, &KvCliRunner::onOutcome);
    connect(work, &WorkObject::onCommunicationTestFinished, this, &KvCliRunner::onOperationFinished);
    connect(work, &WorkObject::onStopAtBootFinished, this, &KvCliRunner::onOperationFinished);
    connect(work, &WorkObject::onUpdateProgramFinished, this, &KvCliRunner::onOperationFinished);
    connect(work, &WorkObject::onDownloadFontsFinished, this, &KvCliRunner::onOperationFinished);
    connect(work, &WorkObject::onReadFlashFinished, this, &KvCliRunner::onReadFlashFinished);
}

KvCliRunner::~KvCliRunner() = default;

int KvCliRunner::run()
{
    KvCliOutcome outcome;
    outcome.command = request.command;
    if (prepareOutputFile() && startOperation()) {
        // A Ctrl-C before the request left must cover it as well.
        if (interrupted)
            controller.work.cancel();
        loop.exec();
    }
    outcome.hasOperation = hasOperation;
    outcome.operation = operation;
    outcome.cancelled = hasOperation ? operation.result == KvOutcomeResult::Cancelled : interrupted;
    outcome.exitStatus = hasOperation && operation.succeeded() && delivered ? Done : Failed;
    recordOperation();
    if (!report.finish(outcome))
        return Failed;
    return outcome.exitStatus;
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

bool KvCliRunner::prepareOutputFile()
{
    if (request.command != KvCliCommand::Read || request.outputFile.isEmpty())
        return true;
    // Opened before the transfer, so an unwritable path fails at once and a
    // failed read leaves the previous file as it was.
    outputFile = std::make_unique<QSaveFile>(request.outputFile);
    if (outputFile->open(QIODevice::WriteOnly))
        return true;
    report.complaint("cannot write " + request.outputFile);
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
        delivered = deliverReadResult(received);
    loop.quit();
}

bool KvCliRunner::deliverReadResult(const QByteArray& received)
{
    if (!outputFile)
        return report.readData(request.read.para, received);
    if (outputFile->write(received) == received.size() && outputFile->commit()) {
        report.readSaved(request.read.para, received.size(), request.outputFile);
        return true;
    }
    report.complaint("cannot write " + request.outputFile);
    return false;
}
