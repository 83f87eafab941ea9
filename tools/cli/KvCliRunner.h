#pragma once
// Runs one command-line request on one printer: a run of one target through
// the line-run library, its worker's messages and progress reported, the
// result turned into the exit status.

#include "KvCliOptions.h"
#include "KvCliReport.h"
#include "KvLineRun.h"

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

private:
    // The run of the request's one printer, wired to the report.
    void makeRun();
    bool prepareOutputFile();
    // A finished read to its file or standard output; a read that did not
    // arrive there has failed, whatever the printer did.
    void deliverReadResult(const QByteArray& received);
    // The operation ended before the run started it.
    void failBeforeStart(KvOutcomeStage stage, const QString& reason);
    void failOutput(const QString& reason);
    // Appends the operation's record to the --log file.
    void recordOperation();

    KvCliRequest request;
    KvCliReport& report;
    std::unique_ptr<QSaveFile> outputFile;
    std::unique_ptr<KvLineRun> lineRun;
    QEventLoop loop;
    KvOperationOutcome operation;
    bool hasOperation = false;
    bool interrupted = false;
};
