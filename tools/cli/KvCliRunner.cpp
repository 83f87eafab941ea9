#include "KvCliRunner.h"

KvCliRunner::KvCliRunner(const KvCliRequest& request_, KvCliReport& report_) : request(request_), report(report_)
{
    kvRegisterMetaTypes();
    WorkObject* work = &controller.work;
    connect(work, SIGNAL(onMessage(QString)), this, SLOT(onMessage(QString)));
    connect(work, SIGNAL(onProgress(quint32,quint32)), this, SLOT(onProgress(quint32,quint32)));
    connect(work, SIGNAL(onCommunicationTestFinished()), this, SLOT(onOperationFinished()));
    connect(work, SIGNAL(onStopAtBootFinished()), this, SLOT(onOperationFinished()));
    connect(work, SIGNAL(onUpdateProgramFinished()), this, SLOT(onOperationFinished()));
    connect(work, SIGNAL(onDownloadFontsFinished()), this, SLOT(onOperationFinished()));
    connect(work, SIGNAL(onReadFlashFinished(bool,KvReadFlashParameters,QByteArray)), this,
            SLOT(onReadFlashFinished(bool,KvReadFlashParameters,QByteArray)));
}

KvCliRunner::~KvCliRunner() = default;

int KvCliRunner::run()
{
    KvCliOutcome outcome;
    outcome.command = request.command;
    if (prepareOutputFile() && startOperation())
        loop.exec();
    outcome.cancelled = interrupted;
    outcome.exitStatus = succeeded && !interrupted ? Done : Failed;
    if (!report.finish(outcome))
        return Failed;
    return outcome.exitStatus;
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

bool KvCliRunner::isSuccessMessage(const QString& msg) const
{
    // The operations other than the read report their outcome only in text.
    const auto startsWithWord = [&](const QString& word) { return msg.startsWith(word + QLatin1Char(' ')); };
    switch (request.command) {
    case KvCliCommand::Test:
        return startsWithWord(WorkObject::tr("Find Printer"));
    case KvCliCommand::Boot:
        return msg == WorkObject::tr("Stoped at boot");
    case KvCliCommand::Update:
        return startsWithWord(WorkObject::tr("Update Success"));
    case KvCliCommand::Fonts:
        return startsWithWord(WorkObject::tr("All File Download Success"));
    case KvCliCommand::Read:
    case KvCliCommand::Search:
    case KvCliCommand::Ports:
        break;
    }
    return false;
}

void KvCliRunner::onMessage(QString msg)
{
    // A Ctrl-C before the port opened was undone by the opening, which sets
    // the run flag; cancel again now that it is set.
    if (interrupted)
        controller.work.cancel();
    if (isSuccessMessage(msg))
        succeeded = true;
    report.message(msg);
}

void KvCliRunner::onProgress(quint32 done, quint32 total)
{
    report.progress(done, total);
}

void KvCliRunner::onOperationFinished()
{
    loop.quit();
}

void KvCliRunner::onReadFlashFinished(bool result, KvReadFlashParameters, QByteArray received)
{
    succeeded = result && !interrupted && deliverReadResult(received);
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
