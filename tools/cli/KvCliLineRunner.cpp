#include "KvCliLineRunner.h"

#include "KvCliRunner.h"
#include "KvNetDiscovery.h"
#include "WorkController.h"

#include <QCoreApplication>

#include <mutex>
#include <system_error>
#include <thread>

namespace {

// What one search heard: every answering address, in order.
struct FoundPrinters {
    std::mutex lock;
    QStringList addresses;

    static void onFound(const char*, const char*, const char* address, const char*, void* self)
    {
        auto* found = static_cast<FoundPrinters*>(self);
        std::lock_guard<std::mutex> guard(found->lock);
        found->addresses.append(QString::fromLatin1(address));
    }
};

}  // namespace

// The --targets file as a thread reads it. The thread may outlive the wait
// (a FIFO whose writer never comes): it reports through this, and only
// while somebody still waits.
struct KvCliLineRunner::TargetsReading {
    std::mutex lock;
    QEventLoop* waiting = nullptr;
    bool done = false;
    bool read = false;
    QByteArray text;
    QString error;
};

KvCliLineRunner::KvCliLineRunner(const KvCliRequest& request_, KvCliLineReport& report_)
    : request(request_), report(report_)
{
}

KvCliLineRunner::~KvCliLineRunner()
{
    report.whenOutputLost(nullptr);
}

KvLineJob kvCliRunJob(const KvCliRequest& request)
{
    KvLineJob job;
    job.operation = kvCliOperation(request.command);
    job.protocol = request.protocol;
    job.startBaud = request.startBaud;
    job.read = request.read;
    job.readDirectory = request.outputFile;
    job.update = request.update;
    job.fonts = request.fonts;
    job.package = request.package;
    job.apply = request.apply;
    job.identify = request.identify;
    job.retryFailed = request.retryFailed;
    job.jobs = request.jobs;
    job.logFile = request.logFile;
    return job;
}

bool KvCliLineRunner::addTargetsFile()
{
    // A loop of its own: a reader's late quit must never end another wait.
    QEventLoop waiting;
    auto reading = std::make_shared<TargetsReading>();
    reading->waiting = &waiting;
    try {
        std::thread([reading, path = request.targetsFile] {
            QByteArray text;
            QString error;
            const bool read = kvReadTargetsBytes(path, &text, &error);
            std::lock_guard<std::mutex> guard(reading->lock);
            reading->done = true;
            reading->read = read;
            reading->text = text;
            reading->error = error;
            if (reading->waiting)
                QMetaObject::invokeMethod(reading->waiting, "quit", Qt::QueuedConnection);
        }).detach();
    } catch (const std::system_error&) {
        usageProblem = "--targets: cannot read " + kvTargetsSourceName(request.targetsFile) + ": "
                       + WorkController::noThreadReason();
        return false;
    }
    readingLoop = &waiting;
    if (!interrupted)
        waiting.exec();
    readingLoop = nullptr;
    std::lock_guard<std::mutex> guard(reading->lock);
    reading->waiting = nullptr;
    if (!reading->done) {
        // The reader is left to the program's end; nothing was sent.
        report.complaint(QStringLiteral("cancelled while reading %1; its printers do not run")
                             .arg(kvTargetsSourceName(request.targetsFile)));
        return true;
    }
    if (!reading->read) {
        usageProblem = "--targets: " + reading->error;
        return false;
    }
    return kvCliAddTargetsText(&request, reading->text, &usageProblem);
}

bool KvCliLineRunner::addFoundPrinters()
{
    FoundPrinters found;
    bool networkUsable = false;
    std::thread searching([this, &found, &networkUsable] {
        networkUsable = discoverPrinters(request.searchTimeoutMs, &searchStop, &FoundPrinters::onFound, &found);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    searching.join();
    if (interrupted) {
        report.complaint(QStringLiteral("the search was cancelled; nothing was sent"));
        return false;
    }
    if (!networkUsable) {
        report.complaint(QStringLiteral("no usable network for the search; nothing was sent"));
        return false;
    }
    if (found.addresses.isEmpty()) {
        report.complaint(QStringLiteral("no printer answered the search"));
        return false;
    }
    for (const KvTarget& target : kvTargetsFromSearch(found.addresses, kvDefaultPrinterPort)) {
        // A printer named on the command line as well runs once.
        if (!request.targets.contains(target))
            request.targets.append(target);
    }
    return true;
}

int KvCliLineRunner::run()
{
    // A Ctrl-C that came while the program started is taken now.
    QCoreApplication::processEvents();
    if (!request.targetsFile.isEmpty() && !addTargetsFile())
        return KvCliRunner::UsageError;
    if (request.found && !interrupted) {
        const bool found = addFoundPrinters();
        // A search cut short by Ctrl-C still leaves every named printer its
        // result below: not run.
        if (!found && !interrupted)
            return KvCliRunner::Failed;
    }

    lineRun = std::make_unique<KvLineRun>(request.targets, kvCliRunJob(request));
    connectReport();
    KvLineRun& run = *lineRun;
    connect(&run, &KvLineRun::finished, &loop, &QEventLoop::quit);
    if (interrupted)
        run.cancel();
    QString error;
    if (!run.start(&error)) {
        report.complaint(error);
        return KvCliRunner::UsageError;
    }
    if (run.isRunning())
        loop.exec();
    const KvLineSummary summary = run.summary();
    const bool reported = report.finish(run, summary);
    // A run left without printers (Ctrl-C during the search) did nothing.
    const bool done = reported && run.count() > 0 && summary.allSucceeded();
    return done ? KvCliRunner::Done : KvCliRunner::Failed;
}

void KvCliLineRunner::connectReport()
{
    KvLineRun& run = *lineRun;
    connect(&run, &KvLineRun::targetMessage, this,
            [this](int index, const QString& text) { report.message(lineRun->status(index), text); });
    connect(&run, &KvLineRun::targetChanged, this, [this](int index) { report.changed(*lineRun, index); });
    connect(&run, &KvLineRun::attemptFinished, this, [this](int index, const KvOperationOutcome& outcome) {
        report.attemptEnded(lineRun->status(index), outcome);
    });
    connect(&run, &KvLineRun::targetFinished, this, [this](int index) { report.targetEnded(*lineRun, index); });
    connect(&run, &KvLineRun::logProblem, this, [this](const QString& text) { report.complaint(text); });
    // A closed output fails every printer that ends from then on.
    report.whenOutputLost([this](const QString& why) { lineRun->failOutput(why); });
}

void KvCliLineRunner::interrupt()
{
    interrupted = true;
    searchStop.store(1);
    if (readingLoop)
        readingLoop->quit();
    if (lineRun)
        lineRun->cancel();
}
