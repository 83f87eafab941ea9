// The search over real interfaces: veth pairs and simulated printers in
// network namespaces of their own. Runs only inside a private network
// namespace (nothing here may reach a real interface of the machine).
#include "KvNetDiscovery.h"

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

// Only loopback in sight: we are in a private network namespace and may add
// interfaces of our own.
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

bool sh(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

int threadCount()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(tasks);
    }
    return count;
}

std::string simulator()
{
    const char* dir = std::getenv("CORVANE_TOOLS_DIR");
    return std::string(dir != nullptr ? dir : "tools") + "/corvane-printer-sim";
}

// A simulated printer alone in a network namespace, reached through the far
// end of a veth pair.
class NamespacedPrinter {
public:
    NamespacedPrinter(const std::string& link, const std::string& address, const std::string& name,
                      const std::string& mac)
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        // The child says "ns" once it runs in its own namespace; only then
        // can the link be moved there (moving it earlier would move it into
        // our own namespace, where it already is).
        const std::string script = "echo ns; read go; ip link set lo up && ip addr add " + address + "/24 dev " + link
            + " && ip link set " + link + " up && exec '" + simulator() + "' --discovery --name '" + name
            + "' --mac " + mac;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            execlp("unshare", "unshare", "--net", "--", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        output = fdopen(fromChild[0], "r");
        char line[256] = {};
        const bool inNamespace = output != nullptr && fgets(line, sizeof line, output) != nullptr
            && std::strncmp(line, "ns", 2) == 0;
        const bool moved = inNamespace && sh("ip link set " + link + " netns " + std::to_string(pid));
        ssize_t ignored = write(toChild[1], "go\n", 3);
        (void)ignored;
        close(toChild[1]);
        // The simulator's first line says it is listening.
        ready = moved && fgets(line, sizeof line, output) != nullptr;
    }

    ~NamespacedPrinter()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output != nullptr)
            fclose(output);
    }

    bool ready = false;

private:
    pid_t pid = -1;
    FILE* output = nullptr;
};

struct Found {
    std::string localIp, mac, address, name;
    bool operator<(const Found& o) const
    {
        return std::tie(localIp, mac, address, name) < std::tie(o.localIp, o.mac, o.address, o.name);
    }
    bool operator==(const Found& o) const { return !(*this < o) && !(o < *this); }
};

void PrintTo(const Found& f, std::ostream* os)
{
    *os << f.localIp << ' ' << f.mac << ' ' << f.address << ' ' << f.name;
}

struct Collector {
    std::mutex mutex;
    std::set<Found> found;
    static void onFound(const char* localIp, const char* mac, const char* address, const char* name, void* self)
    {
        auto* c = static_cast<Collector*>(self);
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
    NamespacedPrinter printerA("cvAp", "10.77.1.2", "PrinterA", "00-1B-2C-3D-4E-5F");
    NamespacedPrinter printerB("cvBp", "10.77.2.2", "", "02:00:00:00:00:0B");
    ASSERT_TRUE(printerA.ready && printerB.ready);
    ASSERT_TRUE(sh("ip addr add 10.77.1.1/24 dev cvA && ip link set cvA up"
                   " && ip addr add 10.77.2.1/24 dev cvB && ip link set cvB up"
                   // The default route leaves through A only: B must still be searched.
                   " && ip route add default via 10.77.1.2 dev cvA"));

    Collector collector;
    const std::atomic<int> stop{0};
    discoverPrinters(1000, &stop, Collector::onFound, &collector);

    const std::set<Found> expected = {
        {"10.77.1.1", "00-1B-2C-3D-4E-5F", "10.77.1.2", "PrinterA"},
        {"10.77.2.1", "02-00-00-00-00-0B", "10.77.2.2", "10.77.2.2"},  // empty name: the address
    };
    EXPECT_EQ(collector.found, expected);
}

TEST_F(DiscoveryNet, AStopDuringThePauseEndsTheSearchWithEveryThreadGone)
{
    ASSERT_TRUE(sh("ip link add cvD type veth peer name cvDp && ip addr add 10.77.9.1/24 dev cvD"
                   " && ip link set cvDp up && ip link set cvD up"));
    // A first thread lets runtimes with helper threads of their own (the
    // sanitizers) start them before the count is taken.
    std::thread([] {}).join();
    const int threadsBefore = threadCount();
    std::atomic<int> stop{0};
    Collector collector;
    std::thread search([&] { discoverPrinters(3000, &stop, Collector::onFound, &collector); });
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const auto stopAt = std::chrono::steady_clock::now();
    stop = 1;
    search.join();
    const auto took = std::chrono::steady_clock::now() - stopAt;
    EXPECT_LT(took, std::chrono::milliseconds(1000)) << "the search waited out its time instead of stopping";
    EXPECT_EQ(threadCount(), threadsBefore);
    EXPECT_TRUE(collector.found.empty());
}
