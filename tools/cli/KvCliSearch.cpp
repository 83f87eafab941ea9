/*
 * Runs the network search on a worker thread while an event loop keeps the calling thread able to
 * take an interrupt. Answers come in through a static callback, which drops repeats and reports
 * the rest at once. The worker's end makes the loop quit, and the exit status is then worked out
 * from the flags and the set of answers.
 */
#include "KvCliSearch.h"

#include "KvCliRunner.h"
#include "KvNetDiscovery.h"

#include <QEventLoop>

#include <thread>

KvCliSearch::KvCliSearch(uint32_t timeoutMs_, KvCliReport& report_) : timeoutMs(timeoutMs_), report(report_) {}

bool KvCliSearch::isNew(const KvCliPrinterFound& found)
{
    // The NUL between fields keeps neighbours from running together: "ab" then "c" must not equal
    // "a" then "bc".
    const QByteArray key = found.localAddress + '\0' + found.mac + '\0' + found.address + '\0' + found.name;
    std::lock_guard<std::mutex> guard(seenLock);
    if (seen.contains(key))
        return false;
    seen.insert(key);
    return true;
}

void KvCliSearch::onFound(const char* localIp, const char* mac, const char* address, const char* name, void* self)
{
    auto* search = static_cast<KvCliSearch*>(self);
    const KvCliPrinterFound found{localIp, mac, address, name};
    if (search->isNew(found) && !search->report.printer(found))
        search->written.store(false);
}

int KvCliSearch::run()
{
    QEventLoop loop;
    bool networkUsable = false;
    std::thread searching([this, &loop, &networkUsable] {
        networkUsable = discoverPrinters(timeoutMs, &stopFlag, &KvCliSearch::onFound, this);
        // Queued, so a quit posted before exec() starts still waits for the loop instead of being
        // lost.
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    // The join also makes the worker's write to networkUsable visible here.
    searching.join();

    KvCliOutcome outcome;
    outcome.command = KvCliCommand::Search;
    outcome.cancelled = stopFlag.load() != 0;
    {
        std::lock_guard<std::mutex> guard(seenLock);
        outcome.count = seen.size();
    }
    // A search that could not send its query anywhere did not run; one that
    // ran and heard nothing did.
    if (!outcome.cancelled && !networkUsable)
        outcome.reason = QStringLiteral("no usable network");
    else if (!outcome.cancelled && outcome.count == 0)
        report.message(QStringLiteral("No printer answered"));
    const bool ran = !outcome.cancelled && networkUsable;
    outcome.exitStatus = ran && written.load() ? KvCliRunner::Done : KvCliRunner::Failed;
    return report.finish(outcome) ? outcome.exitStatus : KvCliRunner::Failed;
}

void KvCliSearch::interrupt()
{
    stopFlag.store(1);
}
