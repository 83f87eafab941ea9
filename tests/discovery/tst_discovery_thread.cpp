// The window's search thread with no network: it ends at once and reports
// nothing. Apart from the channel tests because ThreadSanitizer cannot see
// QThread's own locking.
#include "KvAddressResolver.h"
#include "NetDiscoverThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <ifaddrs.h>

#include <chrono>
#include <cstring>

namespace {

bool onlyLoopback()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool only = true;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
        if (std::strcmp(entry->ifa_name, "lo") != 0)
            only = false;
    freeifaddrs(list);
    return only;
}

}  // namespace

TEST(DiscoveryThread, WithoutANetworkTheThreadEndsAtOnceWithOnlyFinished)
{
    if (!onlyLoopback())
        GTEST_SKIP() << "not in a private network namespace";

    int argc = 0;
    QCoreApplication app(argc, nullptr);
    NetDiscoverThread thread;
    // A name from an earlier search: gone once this one starts.
    reportPrinter("10.9.9.1", "00-1B-2C-3D-4E-5F", "10.9.9.9", "Stale-Printer", &thread);
    // Queued into this thread, as the window receives them.
    int found = 0;
    QEventLoop loop;
    QObject::connect(&thread, &NetDiscoverThread::netPrinterDiscovered, &app, [&] { ++found; },
                     Qt::QueuedConnection);
    QObject::connect(&thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    const auto start = std::chrono::steady_clock::now();
    thread.start(QThread::InheritPriority);
    loop.exec();
    // finished() is emitted just before the thread has fully wound down.
    EXPECT_TRUE(thread.wait(2000)) << "the search did not finish";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(found, 0);
    std::string address;
    std::string why;
    EXPECT_EQ(thread.printerNames().lookUp("Stale-Printer", &address, &why), KvPrinterNames::Lookup::Unknown)
        << address;
}
