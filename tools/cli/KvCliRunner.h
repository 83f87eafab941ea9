#pragma once
// Runs one command-line request on the engine: a WorkController with its
// worker thread, the operation started through the controller's signal, the
// worker's messages written out, the result turned into the exit status.

#include "KvCliOptions.h"
#include "KvCliOutput.h"
#include "WorkController.h"

#include <QEventLoop>
#include <QObject>
#include <QSaveFile>

#include <cstdio>
#include <memory>

class KvCliRunner : public QObject {
    Q_OBJECT

public:
    enum ExitStatus { Done = 0, Failed = 1, UsageError = 2 };

    // dumpStream: where read prints its dump (standard output).
    KvCliRunner(const KvCliRequest& request, KvCliMessageWriter& messages, std::FILE* dumpStream);
    ~KvCliRunner() override;

    // Runs the operation to its end; the exit status.
    int run();
    // Ctrl-C: stop the operation the way the window's Cancel does.
    void interrupt();

    WorkObject& worker() { return controller.work; }

private slots:
    void onMessage(QString msg);
    void onOperationFinished();
    void onReadFlashFinished(bool result, KvReadFlashParameters kvReadPara, QByteArray received);

private:
    bool prepareOutputFile();
    void startOperation();
    bool isSuccessMessage(const QString& msg) const;
    bool deliverReadResult(const QByteArray& received);

    KvCliRequest request;
    KvCliMessageWriter& messages;
    std::FILE* dumpStream;
    std::unique_ptr<QSaveFile> outputFile;
    WorkController controller;
    QEventLoop loop;
    bool succeeded = false;
    bool interrupted = false;
};
