// Line mode's cost: corvane-cli updating many simulated printers at once
// against one such update alone, its memory and threads per running
// printer, and what the terminal's table costs to draw.
//
//   network: N printers on loopback UDP, each reply late by --delay (a LAN's
//            turnaround), a 1 MiB image
//            to all at once, and to one alone;
//            64 printers with --jobs 16 beside the same single update.
//   serial:  8 printers on paced pseudo-terminals (115200 baud after the
//            switch), a 32 KiB image to all at once, and to one alone.
//   memory:  the line run's peak resident memory above a run of one target
//            in line mode, per further target; threads the same way,
//            sampled while the run goes.
//
// Runs alternate (one alone, then all at once) so a drift of the machine
// touches both alike. Usage: bench_line [runs, default 5] [reply delay in
// ms, default 0.5]. Tools from CORVANE_TOOLS_DIR;
// prints FIGURE lines (KvBenchFigures.h) for scripts/bench.sh.

#include "KvBenchFigures.h"
#include "KvBenchSimulator.h"
#include "KvBenchTools.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

struct Run {
    bool succeeded = false;
    double wallSeconds = 0;
    double peakMib = 0;
    int mostThreads = 0;
};

int threadsOf(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return 0;
}

// corvane-cli to its end, its output nowhere; threads sampled every 5 ms.
Run runCli(std::vector<std::string> args)
{
    int mostThreads = 0;
    const KvBenchToolRun cli = kvBenchRunTool("corvane-cli", std::move(args), [&mostThreads](pid_t pid) {
        mostThreads = std::max(mostThreads, threadsOf(pid));
    });
    return {cli.succeeded, cli.wallSeconds, cli.peakMib, mostThreads};
}

using Printers = std::vector<std::unique_ptr<KvBenchSimulator>>;

std::vector<std::string> targetsOf(const Printers& printers, const char* option, size_t count)
{
    std::vector<std::string> args;
    for (const auto& printer : printers)
        for (const std::string& where : printer->where()) {
            if (args.size() == 2 * count)
                return args;
            args.push_back(option);
            args.push_back(where);
        }
    return args;
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Ratios of paired runs (many / one alone), for the pairs where both succeeded.
struct Paired {
    std::vector<double> ratio, one, many;
    std::vector<Run> manyRuns;
};

Paired measurePairs(size_t runs, const std::vector<std::string>& oneArgs, const std::vector<std::string>& manyArgs)
{
    Paired paired;
    for (size_t i = 0; i < runs; ++i) {
        const Run one = runCli(oneArgs);
        const Run many = runCli(manyArgs);
        paired.manyRuns.push_back(many);
        if (!one.succeeded || !many.succeeded)
            continue;
        paired.one.push_back(one.wallSeconds);
        paired.many.push_back(many.wallSeconds);
        paired.ratio.push_back(many.wallSeconds / one.wallSeconds);
    }
    return paired;
}

void reportNetwork(size_t runs, const std::string& delay, const std::string& image)
{
    // The network printers are threads of one simulator process: 64
    // processes would add process switches on the machine's cores that real
    // printers on a LAN do not cost.
    Printers printers;
    KvBenchSimulatorOptions sixtyFour;
    sixtyFour.printers = 64;
    const std::vector<std::string> network = {"--udp", "127.0.0.1:0", "--delay", delay};
    printers.push_back(std::make_unique<KvBenchSimulator>(network, sixtyFour));
    if (!printers.back()->isReady()) {
        std::printf("FAILED line_net16_ratio %zu the simulators did not start\n", runs);
        return;
    }
    const std::vector<std::string> update = {"--window", "1", "update", image};
    // One alone runs in line mode too (--jobs), so it pays what a line run pays.
    const std::vector<std::string> one = joined(joined(targetsOf(printers, "--net", 1), {"--jobs", "1"}), update);
    const Paired net16 = measurePairs(runs, one, joined(targetsOf(printers, "--net", 16), update));
    kvBenchFigure("line_net1_s", net16.one, runs);
    kvBenchFigure("line_net16_s", net16.many, runs);
    kvBenchFigure("line_net16_ratio", net16.ratio, runs);

    const Paired net64 = measurePairs(runs, one, joined(joined(targetsOf(printers, "--net", 64), {"--jobs", "16"}), update));
    kvBenchFigure("line_net64_s", net64.many, runs);
    kvBenchFigure("line_net64_ratio", net64.ratio, runs);

    // Memory and threads: 16 at once against one alone, per further target.
    std::vector<double> mib, threads;
    for (size_t i = 0; i < runs; ++i) {
        const Run alone = runCli(one);
        const Run many = net16.manyRuns[i];
        if (!alone.succeeded || !many.succeeded)
            continue;
        mib.push_back((many.peakMib - alone.peakMib) / 15);
        threads.push_back((many.mostThreads - alone.mostThreads) / 15.0);
    }
    kvBenchFigure("line_mib_per_target", mib, runs);
    kvBenchFigure("line_threads_per_target", threads, runs);
}

void reportSerial(size_t runs, const std::string& image)
{
    char dir[] = "/tmp/corvane-bench-pty-XXXXXX";
    if (!mkdtemp(dir)) {
        std::printf("FAILED line_serial8_ratio %zu no folder for the links\n", runs);
        return;
    }
    Printers printers;
    for (int i = 0; i < 8; ++i) {
        printers.push_back(std::make_unique<KvBenchSimulator>(
            std::vector<std::string>{"--pty", std::string(dir) + "/tty" + std::to_string(i), "--pace", "--checksum"}));
        if (!printers.back()->isReady()) {
            std::printf("FAILED line_serial8_ratio %zu the simulators did not start\n", runs);
            return;
        }
    }
    const std::vector<std::string> update = {"--window", "16", "--update-baud", "115200", "update", image};
    const std::vector<std::string> one = joined(joined(targetsOf(printers, "--com", 1), {"--jobs", "1"}), update);
    const Paired serial = measurePairs(runs, one, joined(targetsOf(printers, "--com", 8), update));
    kvBenchFigure("line_serial1_s", serial.one, runs);
    kvBenchFigure("line_serial8_s", serial.many, runs);
    kvBenchFigure("line_serial8_ratio", serial.ratio, runs);
    printers.clear();
    rmdir(dir);
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t runs = argc > 1 ? static_cast<size_t>(std::max(1, std::atoi(argv[1]))) : 5;
    const std::string delay = argc > 2 ? argv[2] : "0.5";
    char dir[] = "/tmp/corvane-bench-line-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    const std::string netImage = std::string(dir) + "/net.bin";
    const std::string serialImage = std::string(dir) + "/serial.bin";
    const unsigned seed = 25;
    if (!kvBenchWriteRandomFile(netImage, 1 << 20, seed) || !kvBenchWriteRandomFile(serialImage, 32 << 10, seed))
        return 1;
    std::printf("# corvane-cli line mode, %zu paired runs each: 1 MiB at window 1 over loopback UDP with replies "
                "%s ms late; 32 KiB at window 16 over paced pseudo-terminals at 115200 baud\n",
                runs, delay.c_str());
    reportNetwork(runs, delay, netImage);
    reportSerial(runs, serialImage);
    unlink(netImage.c_str());
    unlink(serialImage.c_str());
    rmdir(dir);
    return 0;
}
