// The search over real interfaces: veth pairs and simulated printers in
// network namespaces of their own. Runs only inside a private network
// namespace (nothing here may reach a real interface of the machine).
#include "KvNetDiscovery.h"
#include "NamespacedPrinter.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

// Runs discoverPrinters over veth links and checks what it reports and how it stops. Results
// arrive through a callback that puts them into a KvCallbackRecorder, whose set is compared once
// the search has returned. The fixture does not create a namespace; it skips unless the process
// already sees only loopback, and it removes the links after each test. The stop test compares
// thread counts from before and after, so the search must be joined before the second count.
int threadCount()
{
    int count = 0;
    // This directory has one entry for each thread of the process; the names starting with a dot
    // are "." and "..", not threads.
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

// The ordering lets results go into a std::set, so a printer that answers several queries is kept
// once and the order of arrival does not matter.
struct Found {
    std::string localIp, mac, address, name;
    bool operator<(const Found& o) const
    {
        return std::tie(localIp, mac, address, name) < std::tie(o.localIp, o.mac, o.address, o.name);
    }
    // Built from the ordering, so both look at the same four fields; comparing two sets needs it.
    bool operator==(const Found& o) const { return !(*this < o) && !(o < *this); }
};

// GoogleTest finds this function through the namespace of Found, so it must stay beside the type.
// It makes a failed comparison readable.
void PrintTo(const Found& f, std::ostream* os)
{
    *os << f.localIp << ' ' << f.mac << ' ' << f.address << ' ' << f.name;
}

struct KvCallbackRecorder {
    std::mutex mutex;
    std::set<Found> found;
    // Static, so it can be passed as a plain function pointer; the object comes back through the
    // last argument. The texts are copied into strings under the lock, so calls from several
    // threads do not collide.
    static void onFound(const char* localIp, const char* mac, const char* address, const char* name, void* self)
    {
        auto* c = static_cast<KvCallbackRecorder*>(self);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->found.insert({localIp, mac, address, name});
    }
};

class DiscoveryNet : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!onlyLoopback())
            GTEST_SKIP() << "not in a private network namespace";
    }
    void TearDown() override
    {
        sh("ip link del cvA 2>/dev/null; ip link del cvB 2>/dev/null; ip link del cvD 2>/dev/null");
    }
};

} // namespace

TEST_F(DiscoveryNet, FindsThePrinterOnEverySubnetThroughItsOwnInterface)
{
    ASSERT_TRUE(sh("ip link add cvA type veth peer name cvAp && ip link add cvB type veth peer name cvBp"));
    // The printers are local objects, so their processes end with the test body, before TearDown
    // deletes the links.
    NamespacedPrinter printerA("cvAp", "10.77.1.2", "PrinterA", "00-1B-2C-3D-4E-5F");
    NamespacedPrinter printerB("cvBp", "10.77.2.2", "", "02:00:00:00:00:0B");
    ASSERT_TRUE(printerA.ready && printerB.ready);
    ASSERT_TRUE(sh("ip addr add 10.77.1.1/24 dev cvA && ip link set cvA up"
                   " && ip addr add 10.77.2.1/24 dev cvB && ip link set cvB up"
                   // The default route leaves through A only: B must still be searched.
                   " && ip route add default via 10.77.1.2 dev cvA"));

    KvCallbackRecorder collector;
    // Stays 0, so this search runs for its full time.
    const std::atomic<int> stop{0};
    discoverPrinters(1000, &stop, KvCallbackRecorder::onFound, &collector);

    const std::set<Found> expected = {
        {"10.77.1.1", "00-1B-2C-3D-4E-5F", "10.77.1.2", "PrinterA"},
        {"10.77.2.1", "02-00-00-00-00-0B", "10.77.2.2", "10.77.2.2"},  // empty name: the address
    };
    EXPECT_EQ(collector.found, expected);
}

TEST_F(DiscoveryNet, AStopDuringThePauseEndsTheSearchWithEveryThreadGone)
{
    // Both ends stay in our namespace and are up, so the search has an interface to use but gets
    // no answer.
    ASSERT_TRUE(sh("ip link add cvD type veth peer name cvDp && ip addr add 10.77.9.1/24 dev cvD"
                   " && ip link set cvDp up && ip link set cvD up"));
    // A first thread lets runtimes with helper threads of their own (the
    // sanitizers) start them before the count is taken.
    std::thread([] {}).join();
    const int threadsBefore = threadCount();
    std::atomic<int> stop{0};
    KvCallbackRecorder collector;
    // discoverPrinters blocks until the search is over, so it needs a thread of its own while this
    // one sets stop.
    std::thread search([&] { discoverPrinters(3000, &stop, KvCallbackRecorder::onFound, &collector); });
    // Stopping after 400 of the 3000 ms leaves about 2600 to go, so an end within 1000 can only
    // come from the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto stopAt = std::chrono::steady_clock::now();
    stop = 1;
    // After the join the search thread itself is gone too, so the count must be back at its old
    // value exactly.
    search.join();
    const auto took = std::chrono::steady_clock::now() - stopAt;
    EXPECT_LT(took, std::chrono::milliseconds(1000)) << "the search waited out its time instead of stopping";
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_TRUE(collector.found.empty());
}
