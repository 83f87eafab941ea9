#pragma once
// Runs one command-line request on the engine: a WorkController with its
// worker thread, the operation started through the controller's signal, the
// worker's messages and progress reported, the result turned into the exit
// status.

#include "KvCliOptions.h"
#include "KvCliReport.h"
#include "WorkController.h"

#include <QEventLoop>
#include <QObject>
#include <QSaveFile>

#include <memory>

class KvCliRunner : public QObject {
    Q_OBJECT

public:
    enum ExitStatus { Done = 0, Failed = 1, UsageError = 2 };

    KvCliRunner(const KvCliRequest& request, KvCliReport& report);
    ~KvCliRunner() override;

    // Runs the operation to its end; the exit status.
    int run();
    // Ctrl-C: stop the operation the way the window's Cancel does.
    void interrupt();

    WorkObject& worker() { return controller.work; }

private slots:
    void onMessage(QString msg);
    void onProgress(quint32 done, quint32 total);
    void onOutcome(KvOperationOutcome outcome);
    void onOperationFinished();
    void onReadFlashFinished(bool result, KvReadFlashParameters kvReadPara, QByteArray received);

private:
    bool prepareOutputFile();
    // False for a command that is no engine operation.
    bool startOperation();
    bool deliverReadResult(const QByteArray& received);
    // Appends the operation's record to the --log file.
    void recordOperation();

    KvCliRequest request;
    KvCliReport& report;
    std::unique_ptr<QSaveFile> outputFile;
    WorkController controller;
    QEventLoop loop;
    KvOperationOutcome operation;
    bool hasOperation = false;
    bool delivered = true;  // a finished read reached its destination
    bool interrupted = false;
};
