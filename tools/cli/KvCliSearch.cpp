#include "KvCliSearch.h"

#include "KvCliRunner.h"
#include "KvNetDiscovery.h"

#include <QEventLoop>

#include <thread>

KvCliSearch::KvCliSearch(uint32_t timeoutMs_, KvCliReport& report_) : timeoutMs(timeoutMs_), report(report_) {}

void KvCliSearch::onFound(const char* localIp, const char* mac, const char* address, const char* name, void* self)
{
    auto* search = static_cast<KvCliSearch*>(self);
    search->found.fetch_add(1);
    if (!search->report.printer({localIp, mac, address, name}))
        search->written.store(false);
}

int KvCliSearch::run()
{
    QEventLoop loop;
    std::thread searching([this, &loop] {
        discoverPrinters(timeoutMs, &stopFlag, &KvCliSearch::onFound, this);
        QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    loop.exec();
    searching.join();

    KvCliOutcome outcome;
    outcome.command = KvCliCommand::Search;
    outcome.cancelled = stopFlag.load() != 0;
    outcome.count = found.load();
    outcome.exitStatus = !outcome.cancelled && written.load() ? KvCliRunner::Done : KvCliRunner::Failed;
    return report.finish(outcome) ? outcome.exitStatus : KvCliRunner::Failed;
}

void KvCliSearch::interrupt()
{
    stopFlag.store(1);
}
