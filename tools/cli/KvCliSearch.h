#pragma once
// corvane-cli search: the window's network search without the window. The
// search runs on a thread of its own while the caller's event loop waits,
// so Ctrl-C can stop it like the window's close does. A printer answers
// every query of the search; the same answer is reported once.

#include "KvCliReport.h"

#include <QSet>

#include <atomic>
#include <cstdint>
#include <mutex>

class KvCliSearch {
public:
    KvCliSearch(uint32_t timeoutMs, KvCliReport& report);

    // Searches to the end (or to an interrupt) and reports the result; the
    // exit status.
    int run();
    void interrupt();

private:
    static void onFound(const char* localIp, const char* mac, const char* address, const char* name,
                        void* self);

    // True for an answer not reported before.
    bool isNew(const KvCliPrinterFound& found);

    uint32_t timeoutMs;
    KvCliReport& report;
    std::atomic<int> stopFlag{0};
    std::atomic<bool> written{true};
    std::mutex seenLock;  // the receive threads report concurrently
    QSet<QByteArray> seen;
};
