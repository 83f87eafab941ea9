#pragma once
// corvane-cli's line mode: the request's printers (and, with --found, every
// printer a search hears) handed to a KvLineRun, its progress and ends to a
// KvCliLineReport, its summary turned into the exit status.

#include "KvCliLineReport.h"
#include "KvCliOptions.h"
#include "KvLineRun.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

// What a request asks of every printer it runs on: the run's job, as line
// mode takes it; a single printer's run changes what it does alone.
KvLineJob kvCliRunJob(const KvCliRequest& request);

class KvCliLineRunner : public QObject {
    Q_OBJECT

public:
    KvCliLineRunner(const KvCliRequest& request, KvCliLineReport& report);
    ~KvCliLineRunner() override;

    int run();
    // Ctrl-C: cancels every running printer; the waiting ones do not run.
    void interrupt();
    // After run() gave UsageError: what was wrong with the request.
    const QString& usageError() const { return usageProblem; }

private:
    struct TargetsReading;

    // --targets: the file's printers added to the request's; false with
    // the usage error when the file or its printers are wrong. A Ctrl-C
    // while the file keeps us waiting (a FIFO without a writer) ends the
    // wait at once: true then, with the file's printers left out.
    bool addTargetsFile();
    // --found: the printers that answered, added to the request's; false
    // with the complaint written when none did or the search could not run.
    bool addFoundPrinters();
    void connectReport();

    KvCliRequest request;
    KvCliLineReport& report;
    std::unique_ptr<KvLineRun> lineRun;
    QEventLoop loop;
    std::atomic<int> searchStop{0};
    QString usageProblem;
    QEventLoop* readingLoop = nullptr;  // while the --targets file is read
    bool interrupted = false;
};
