#pragma once
// The window's network search: one discoverPrinters() run per start.

#include "KvPrinterNames.h"

#include <QString>
#include <QThread>

#include <atomic>

class NetDiscoverThread : public QThread {
    Q_OBJECT
public:
    static constexpr unsigned kSearchTimeoutMs = 3000;

    NetDiscoverThread() = default;

    // 0 while the search may run; the window sets 1 to stop it.
    std::atomic<int> stopFlag{0};

    // The names the last search heard, for the window to resolve a chosen
    // name before it builds a request.
    const KvPrinterNames& printerNames() const { return names; }

signals:
    void netPrinterDiscovered(QString local_ip, QString discovered_mac, QString discovered_ip,
                              QString discovered_name);

protected:
    void run() override;

private:
    friend void reportPrinter(const char*, const char*, const char*, const char*, void*);
    KvPrinterNames names;
};

// onFound of the window's search: emits netPrinterDiscovered on the thread
// object given as user data.
void reportPrinter(const char* localIp, const char* mac, const char* address, const char* name,
                   void* thread);
