#include "KvCliRunner.h"

#include "KvHexDump.h"

KvCliRunner::KvCliRunner(const KvCliRequest& request_, KvCliMessageWriter& messages_, std::FILE* dumpStream_)
    : request(request_), messages(messages_), dumpStream(dumpStream_)
{
    kvRegisterMetaTypes();
    WorkObject* work = &controller.work;
    connect(work, SIGNAL(onMessage(QString)), this, SLOT(onMessage(QString)));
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
    if (!prepareOutputFile())
        return Failed;
    startOperation();
    loop.exec();
    messages.endLine();
    if (interrupted)
        return Failed;
    return succeeded ? Done : Failed;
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
    messages.write("corvane-cli: cannot write " + request.outputFile);
    return false;
}

void KvCliRunner::startOperation()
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
    }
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
    messages.write(msg);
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
    if (outputFile) {
        if (outputFile->write(received) == received.size() && outputFile->commit())
            return true;
        messages.write("corvane-cli: cannot write " + request.outputFile);
        return false;
    }
    const QByteArray dump = formatHexDump(request.read.para, received, received.size()).toLatin1();
    return std::fwrite(dump.constData(), 1, static_cast<size_t>(dump.size()), dumpStream)
               == static_cast<size_t>(dump.size())
        && std::fflush(dumpStream) == 0;
}
