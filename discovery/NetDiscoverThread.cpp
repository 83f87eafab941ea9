#include "NetDiscoverThread.h"

#include "KvNetDiscovery.h"

namespace {

QString textOrNull(const char* text)
{
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

} // namespace

void NetDiscoverThread::run()
{
    // Names belong to the search that found them: a printer gone since the
    // last search must not keep its name.
    names.clear();
    discoverPrinters(kSearchTimeoutMs, &stopFlag, reportPrinter, this);
}

void reportPrinter(const char* localIp, const char* mac, const char* address, const char* name,
                   void* thread)
{
    auto* self = static_cast<NetDiscoverThread*>(thread);
    // A name chosen from the list later must reach this printer.
    if (name != nullptr && address != nullptr)
        self->names.remember(name, address);
    emit self->netPrinterDiscovered(textOrNull(localIp), textOrNull(mac), textOrNull(address),
                                    textOrNull(name));
}
