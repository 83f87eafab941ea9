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
    // False, with the outcome failed before anything was sent, when the
    // system refused the worker thread.
    bool haveWorkerThread();
    // The printer's name resolved into the port record; false with the
    // outcome failed at the open when it names no usable printer.
    bool resolveAddress();
    bool prepareOutputFile();
    // False for a command that is no engine operation.
    bool startOperation();
    // A finished read to its file or standard output; a read that did not
    // arrive there has failed, whatever the printer did.
    void deliverReadResult(const QByteArray& received);
    // The operation ended before the engine ran it, or failed after it.
    void failBeforeStart(KvOutcomeStage stage, const QString& reason);
    void failOutput(const QString& reason);
    // The port as the request named it, before any name is resolved.
    QString requestedPort() const;
    // Appends the operation's record to the --log file.
    void recordOperation();

    KvCliRequest request;
    KvCliReport& report;
    std::unique_ptr<QSaveFile> outputFile;
    WorkController controller;
    QEventLoop loop;
    KvOperationOutcome operation;
    bool hasOperation = false;
    bool interrupted = false;
};
