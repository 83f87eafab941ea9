#pragma once
// Bridge between the window (GUI thread) and the printer operations: owns
// the worker thread and the WorkObject on it, and offers one signal per
// operation. Every request crosses as a queued call carrying copies of its
// records; the window reaches `work` directly for its signals and Cancel.

#include "KvRecords.h"
#include "WorkObject.h"

#include <QList>
#include <QObject>
#include <QThread>

#include <deque>
#include <mutex>

class WorkController : public QObject {
    Q_OBJECT

public:
    WorkController();
    ~WorkController() override;

    // False when the system refused the worker thread (too many threads, too
    // little memory): a request emitted to it would never be served.
    bool hasThread() const { return workerThread.isRunning(); }
    // What an operation that found no worker thread ends with.
    static QString noThreadReason();

    QThread workerThread;
    WorkObject work;

    // Runs the request on the worker, after any requested before it. It
    // reaches the worker through a mutex-guarded queue, not as a queued
    // call's argument, so the handoff is one a thread checker can see.
    void startOperation(const KvOperationRequest& request);

signals:
    void doCommunicationTest(const KvIOPortConfiguration& kvPortPara,
                             const KvProtoParameters& kvProtoPara);
    void doStopAtBoot(const KvIOPortConfiguration& kvPortPara, const KvProtoParameters& kvProtoPara);
    void doReadFlash(const KvIOPortConfiguration& kvPortPara, const KvProtoParameters& kvProtoPara,
                     const KvReadFlashParameters& kvReadPara);
    void doUpdateProgram(const KvIOPortConfiguration& kvPortPara,
                         const KvProtoParameters& kvProtoPara,
                         const KvUpdateProgramParameters& kvUpdatePara);
    void doDownloadFonts(const KvIOPortConfiguration& kvPortPara,
                         const KvProtoParameters& kvProtoPara,
                         const QList<KvDownloadFontParameters>& kvDownloadParaList);
};
