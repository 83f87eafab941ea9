#include "WorkController.h"

WorkController::WorkController() : QObject(nullptr)
{
    work.moveToThread(&workerThread);
    kvRegisterOutcomeMetaType();
    // Counted as each request is emitted, before it reaches the worker, so
    // a Cancel pressed while it is still queued covers it.
    const auto countRequest = [this] { work.noteRequest(); };
    connect(this, &WorkController::doCommunicationTest, this, countRequest, Qt::DirectConnection);
    connect(this, &WorkController::doStopAtBoot, this, countRequest, Qt::DirectConnection);
    connect(this, &WorkController::doReadFlash, this, countRequest, Qt::DirectConnection);
    connect(this, &WorkController::doUpdateProgram, this, countRequest, Qt::DirectConnection);
    connect(this, &WorkController::doDownloadFonts, this, countRequest, Qt::DirectConnection);
    connect(this, SIGNAL(doCommunicationTest(KvIOPortConfiguration,KvProtoParameters)), &work,
            SLOT(doCommunicationTest(KvIOPortConfiguration,KvProtoParameters)));
    connect(this, SIGNAL(doStopAtBoot(KvIOPortConfiguration,KvProtoParameters)), &work,
            SLOT(doStopAtBoot(KvIOPortConfiguration,KvProtoParameters)));
    connect(this, SIGNAL(doReadFlash(KvIOPortConfiguration,KvProtoParameters,KvReadFlashParameters)),
            &work, SLOT(doReadFlash(KvIOPortConfiguration,KvProtoParameters,KvReadFlashParameters)));
    connect(this,
            SIGNAL(doUpdateProgram(KvIOPortConfiguration,KvProtoParameters,KvUpdateProgramParameters)),
            &work,
            SLOT(doUpdateProgram(KvIOPortConfiguration,KvProtoParameters,KvUpdateProgramParameters)));
    connect(this,
            SIGNAL(doDownloadFonts(KvIOPortConfiguration,KvProtoParameters,QList<KvDownloadFontParameters>)),
            &work,
            SLOT(doDownloadFonts(KvIOPortConfiguration,KvProtoParameters,QList<KvDownloadFontParameters>)));
    workerThread.start(QThread::InheritPriority);
}

WorkController::~WorkController()
{
    // Closing first makes a running operation fail its next check (the close
    // also wakes its waits), so the join below does not sit out time-outs;
    // a name lookup is not waited for either.
    work.endNameLookup();
    work.closeIO();
    workerThread.quit();
    workerThread.wait();
}

void WorkController::startOperation(const KvOperationRequest& request)
{
    work.noteRequest();
    work.queueRequest(request);
    QMetaObject::invokeMethod(&work, "runQueuedRequest", Qt::QueuedConnection);
}

QString WorkController::noThreadReason()
{
    return QStringLiteral("the system refused a new thread (too many threads or too little memory)");
}
