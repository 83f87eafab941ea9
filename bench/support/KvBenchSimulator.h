#pragma once
// corvane-printer-sim as a child process of a benchmark: started with the
// benchmark's arguments, ready once every printer it plays has printed its
// banner, stopped with SIGTERM (it saves its dumps) when the object goes.
// Without Qt, so a benchmark that only starts processes needs none.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct KvBenchSimulatorOptions {
    // The printers the one process plays (--count); ready once each one's
    // banner came.
    int printers = 1;
    // What starts it, e.g. taskset pinning it to a core; empty: itself.
    std::vector<std::string> launcher;
    // Its messages on standard error go nowhere instead of into the
    // benchmark's output.
    bool quiet = false;
};

class KvBenchSimulator {
public:
    explicit KvBenchSimulator(const std::vector<std::string>& args, const KvBenchSimulatorOptions& options = {});
    ~KvBenchSimulator();
    KvBenchSimulator(const KvBenchSimulator&) = delete;
    KvBenchSimulator& operator=(const KvBenchSimulator&) = delete;

    bool isReady() const { return !addresses.empty(); }
    // What each printer's banner named: "127.0.0.1:PORT" on UDP, the link
    // path on a pseudo-terminal; empty when not every banner came.
    const std::vector<std::string>& where() const { return addresses; }
    // A printer's UDP port (the first one's by default); 0 when it is not
    // ready or not on UDP.
    uint16_t port(size_t printer = 0) const;

private:
    bool readBanners(int printers);
    void stop();

    pid_t pid = 0;
    int output = -1;  // its standard output: the banners, then its end once it has exited
    std::vector<std::string> addresses;
};
